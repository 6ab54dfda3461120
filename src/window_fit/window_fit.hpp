#pragma once
// Fitting the main window to its monitor's work area once, right after it is created: a
// window too large for the screen is shrunk (never grown) and one lying partly or wholly off
// the work area is moved back, allowing half the frame width for the frame's invisible parts.
// A maximised or full-screen window is left alone.
//
// Main thread. Nothing is reported to the caller: a failing query leaves the window as it is,
// a failing change is a diagnostic warning and the next change still runs.

#include <optional>

#include "platform/window.hpp"
#include "platform/window_geometry.hpp"

namespace quelt::window_fit {

// What is read from the window and its monitor.
struct FitInput {
  platform::PhysicalPosition position;  // outer
  platform::PhysicalSize inner;
  platform::PhysicalSize outer;
  platform::PhysicalPosition work_area_origin;
  platform::PhysicalSize work_area_size;
};

// Where the window goes and how large its client area becomes.
struct FitPlan {
  platform::PhysicalSize inner;
  platform::PhysicalPosition position;
  friend bool operator==(const FitPlan&, const FitPlan&) = default;
};

// The pure computation: nothing when the window already fits (or the work area is empty).
std::optional<FitPlan> plan_window_fit(const FitInput& input);

// The relaxed minimum inner size in logical pixels, so that `target` (physical) is allowed:
// each configured minimum, lowered to target / scale where that is smaller.
platform::LogicalSize relaxed_minimum(platform::PhysicalSize target, double scale, double min_width,
                                      double min_height);

// Reads the window through `window`, and applies the plan: minimum size, size, position.
// `min_width`/`min_height`: the configured minimum inner size in logical pixels (0 for none).
void fit_window_to_screen(platform::WindowGeometry& window, double min_width, double min_height);
// The same through the window's geometry; a window without one is left as it is.
void fit_window_to_screen(platform::Window& window, double min_width, double min_height);

}  // namespace quelt::window_fit
