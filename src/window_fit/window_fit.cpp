#include "window_fit/window_fit.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "util/diagnostics.hpp"

namespace quelt::window_fit {
namespace {

std::uint32_t difference_or_zero(std::uint32_t larger, std::uint32_t smaller) {
  return larger > smaller ? larger - smaller : 0;
}

// Positions are computed in 64 bits; a result outside the 32-bit range (only possible with
// absurd geometry) is held at its edge rather than wrapped.
std::int32_t to_position(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

std::optional<FitPlan> plan_window_fit(const FitInput& input) {
  const auto& area = input.work_area_size;
  if (area.width == 0 || area.height == 0) {
    return std::nullopt;
  }
  const std::uint32_t frame_w = difference_or_zero(input.outer.width, input.inner.width);
  const std::uint32_t frame_h = difference_or_zero(input.outer.height, input.inner.height);

  // Only ever smaller, and never below one pixel.
  const std::uint32_t target_w =
      std::max<std::uint32_t>(1, std::min(input.inner.width, difference_or_zero(area.width, frame_w)));
  const std::uint32_t target_h =
      std::max<std::uint32_t>(1, std::min(input.inner.height, difference_or_zero(area.height, frame_h)));

  // The frame's invisible borders may hang over each edge; the horizontal allowance serves
  // above and below as well.
  const std::int64_t d = frame_w / 2;
  const std::int64_t area_x = input.work_area_origin.x;
  const std::int64_t area_y = input.work_area_origin.y;
  const std::int64_t min_x = area_x - d;
  const std::int64_t max_x =
      std::max(min_x, area_x + std::int64_t{area.width} + d - std::int64_t{frame_w} - std::int64_t{target_w});
  const std::int64_t min_y = area_y - d;
  const std::int64_t max_y =
      std::max(min_y, area_y + std::int64_t{area.height} + d - std::int64_t{frame_h} - std::int64_t{target_h});

  const std::int64_t new_x = std::clamp<std::int64_t>(input.position.x, min_x, max_x);
  const std::int64_t new_y = std::clamp<std::int64_t>(input.position.y, min_y, max_y);

  if (target_w == input.inner.width && target_h == input.inner.height && new_x == input.position.x &&
      new_y == input.position.y) {
    return std::nullopt;
  }
  return FitPlan{{target_w, target_h}, {to_position(new_x), to_position(new_y)}};
}

platform::LogicalSize relaxed_minimum(platform::PhysicalSize target, double scale, double min_width,
                                      double min_height) {
  const double s = std::max(scale, std::numeric_limits<double>::epsilon());
  const auto lowered = [s](double configured, std::uint32_t physical) {
    const double quotient = static_cast<double>(physical) / s;
    return std::isnan(quotient) ? configured : std::min(configured, quotient);
  };
  return {lowered(min_width, target.width), lowered(min_height, target.height)};
}

void fit_window_to_screen(platform::WindowGeometry& window, double min_width, double min_height) {
  // A failed query counts as "no".
  if (window.is_maximized().value_or(false) || window.is_fullscreen().value_or(false)) {
    return;
  }
  std::optional<platform::MonitorGeometry> monitor = window.current_monitor().value_or(std::nullopt);
  if (!monitor) {
    monitor = window.primary_monitor().value_or(std::nullopt);
  }
  if (!monitor) {
    return;
  }
  auto position = window.outer_position();
  auto inner = window.inner_size();
  auto outer = window.outer_size();
  if (!position || !inner || !outer) {
    return;
  }
  const auto plan = plan_window_fit(
      FitInput{*position, *inner, *outer, monitor->work_area_origin, monitor->work_area_size});
  if (!plan) {
    return;
  }
  if (auto status = window.set_min_inner_size(relaxed_minimum(plan->inner, monitor->scale, min_width, min_height));
      !status) {
    diagnostics::warn("could not relax the minimum window size", status.error().text);
  }
  if (auto status = window.set_inner_size(plan->inner); !status) {
    diagnostics::warn("could not fit the window to the screen", status.error().text);
  }
  if (auto status = window.set_outer_position(plan->position); !status) {
    diagnostics::warn("could not move the window onto the screen", status.error().text);
  }
}

void fit_window_to_screen(platform::Window& window, double min_width, double min_height) {
  if (auto* geometry = window.geometry()) {
    fit_window_to_screen(*geometry, min_width, min_height);
  }
}

}  // namespace quelt::window_fit
