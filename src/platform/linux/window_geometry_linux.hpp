#pragma once
// Window geometry of a GTK 3 top-level window. GDK works in logical ("application") pixels;
// values are converted with the window's or the monitor's integer scale factor. A window that
// has not been shown yet is realised (not shown) when its geometry is first needed.

#include "platform/window_geometry.hpp"

typedef struct _GtkWindow GtkWindow;

namespace quelt::platform::linux_adapter {

// A size in logical pixels as GTK takes it: rounded up, so that a minimum is never lowered by a
// fraction; 0 for none, NaN or a negative value, held at the largest int.
int logical_pixels_at_least(double value);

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
