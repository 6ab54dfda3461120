#pragma once
// Size and position of one top-level window and the work areas of the monitors, in physical
// pixels (logical where a name says so).
//
// Main thread only, like the window it belongs to; every call answers at once. A query that
// cannot be answered (the window is not mapped yet, the display went away) fails with the
// shell's text. The implementation borrows its window and must not outlive it.

#include <cstdint>
#include <optional>

#include "util/result.hpp"

namespace quelt::platform {

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};

struct LogicalSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

struct MonitorGeometry {
  // The monitor's area without the panels and other reserved bars.
  PhysicalPosition work_area_origin;
  PhysicalSize work_area_size;
  // Physical pixels per logical pixel.
  double scale = 1.0;
};

class WindowGeometry {
 public:
  virtual ~WindowGeometry() = default;

  virtual Result<bool> is_maximized() = 0;
  virtual Result<bool> is_fullscreen() = 0;
  // The monitor showing the window, and the primary monitor; nothing when there is none.
  virtual Result<std::optional<MonitorGeometry>> current_monitor() = 0;
  virtual Result<std::optional<MonitorGeometry>> primary_monitor() = 0;

  // The top-left corner of the window's frame.
  virtual Result<PhysicalPosition> outer_position() = 0;
  // The client area, and the whole window with its frame.
  virtual Result<PhysicalSize> inner_size() = 0;
  virtual Result<PhysicalSize> outer_size() = 0;

  virtual Status set_min_inner_size(LogicalSize size) = 0;
  virtual Status set_inner_size(PhysicalSize size) = 0;
  virtual Status set_outer_position(PhysicalPosition position) = 0;
};

}  // namespace quelt::platform
