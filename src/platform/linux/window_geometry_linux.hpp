#pragma once
// Window geometry of a GTK 3 top-level window. GDK works in logical ("application") pixels;
// values are converted with the window's or the monitor's integer scale factor.

#include "platform/window_geometry.hpp"

typedef struct _GtkWindow GtkWindow;

namespace quelt::platform::linux_adapter {

class GtkWindowGeometry final : public WindowGeometry {
 public:
  // Borrows `window`, which must outlive this object. Main thread only.
  explicit GtkWindowGeometry(GtkWindow* window) : window_(window) {}

  Result<bool> is_maximized() override;
  Result<bool> is_fullscreen() override;
  Result<std::optional<MonitorGeometry>> current_monitor() override;
  Result<std::optional<MonitorGeometry>> primary_monitor() override;
  Result<PhysicalPosition> outer_position() override;
  Result<PhysicalSize> inner_size() override;
  Result<PhysicalSize> outer_size() override;
  // Sets the window's minimum-size geometry hint (other geometry hints are replaced).
  Status set_min_inner_size(LogicalSize size) override;
  Status set_inner_size(PhysicalSize size) override;
  Status set_outer_position(PhysicalPosition position) override;

 private:
  GtkWindow* window_;
};

}  // namespace quelt::platform::linux_adapter
