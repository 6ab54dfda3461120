#pragma once
// In-memory window geometry: plain fields a test sets, the changes it was asked for in order,
// and per-operation fault injection. Single-threaded, like the port.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/window_geometry.hpp"

namespace quelt::platform::memory {

class MemoryWindowGeometry final : public WindowGeometry {
 public:
  Result<bool> is_maximized() override;
  Result<bool> is_fullscreen() override;
  Result<std::optional<MonitorGeometry>> current_monitor() override;
  Result<std::optional<MonitorGeometry>> primary_monitor() override;
  Result<PhysicalPosition> outer_position() override;
  Result<PhysicalSize> inner_size() override;
  Result<PhysicalSize> outer_size() override;
  // Changing the inner size keeps the frame: the outer size follows.
  Status set_min_inner_size(LogicalSize size) override;
  Status set_inner_size(PhysicalSize size) override;
  Status set_outer_position(PhysicalPosition position) override;

  bool maximized = false;
  bool fullscreen = false;
  std::optional<MonitorGeometry> current;
  std::optional<MonitorGeometry> primary;
  PhysicalPosition position;
  PhysicalSize inner{800, 600};
  PhysicalSize outer{800, 600};
  std::optional<LogicalSize> min_inner_size;

  // Every call by operation name ("is_maximized", "set_inner_size", ...), in order.
  std::vector<std::string> calls;
  // Operations named here fail with the mapped text.
  std::map<std::string, std::string> failures;

 private:
  Status record(const std::string& operation);
};

}  // namespace quelt::platform::memory
