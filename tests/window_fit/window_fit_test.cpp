/*
 * Tests how a window is shrunk and moved so that it fits a monitor's work area. The first tests
 * feed plain numbers to the planning and minimum-size functions. The fixture tests then run the
 * whole operation on an in-memory window, which records the name of each call and can be told to
 * fail a call by that name. They check the resulting geometry, the order of the setters and the
 * warnings that reach a diagnostics sink installed for the test.
 */
#include "window_fit/window_fit.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/memory/window_geometry_memory.hpp"
#include "util/diagnostics.hpp"

namespace quelt::window_fit {
namespace {

using platform::MonitorGeometry;
using platform::PhysicalPosition;
using platform::PhysicalSize;

constexpr std::int32_t kMin32 = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax32 = std::numeric_limits<std::int32_t>::max();

struct PlanCase {
  const char* name;
  FitInput input;
  // Empty when no change is wanted, either because the window fits or because the work area has no
  // width or no height.
  std::optional<FitPlan> expected;
};

// Work area 1920 x 1040 at the origin and a 16 x 39 frame unless a case says otherwise.
FitInput on_full_hd(PhysicalPosition position, PhysicalSize inner) {
  return FitInput{position, inner, {inner.width + 16, inner.height + 39}, {0, 0}, {1920, 1040}};
}

// The window may overhang the work area by half the frame width, here 16 / 2 = 8, on each side.
// For the first case the outer size is 1216 x 839, so x may go up to 1920 - 1216 + 8 = 712 and y
// up to 1040 - 839 + 8 = 209. An oversized window first shrinks to the work area less the frame,
// 1904 x 1001, which leaves -8..8 on both axes.
TEST(PlanWindowFit, NumericCases) {
  const PlanCase cases[] = {
      {"size stays, moved back to the bottom-right bounds", on_full_hd({1000, 500}, {1200, 800}),
       FitPlan{{1200, 800}, {712, 209}}},
      {"already fits", on_full_hd({100, 100}, {1200, 800}), std::nullopt},
      {"touching the allowance still fits", on_full_hd({-8, -8}, {1200, 800}), std::nullopt},
      {"too large: shrunk, position clamped to -8..8", on_full_hd({100, 100}, {2400, 1500}),
       FitPlan{{1904, 1001}, {8, 8}}},
      {"too large, left and above", on_full_hd({-50, -60}, {2400, 1500}), FitPlan{{1904, 1001}, {-8, -8}}},
      {"too large at the origin: only the size changes", on_full_hd({0, 0}, {2400, 1500}),
       FitPlan{{1904, 1001}, {0, 0}}},
      {"far off to the left", on_full_hd({-3000, 200}, {1200, 800}), FitPlan{{1200, 800}, {-8, 200}}},
      {"work area smaller than the frame: one pixel", FitInput{{50, 50}, {300, 300}, {316, 339}, {0, 0}, {10, 10}},
       FitPlan{{1, 1}, {1, -8}}},
      {"outer smaller than inner counts as no frame", FitInput{{0, 0}, {200, 200}, {100, 100}, {0, 0}, {150, 150}},
       FitPlan{{150, 150}, {0, 0}}},
      {"monitor left of the primary", FitInput{{-2500, 10}, {800, 600}, {816, 639}, {-1920, 0}, {1920, 1080}},
       FitPlan{{800, 600}, {-1928, 10}}},
      {"empty work area width", FitInput{{5000, 0}, {800, 600}, {816, 639}, {0, 0}, {0, 1080}}, std::nullopt},
      {"empty work area height", FitInput{{5000, 0}, {800, 600}, {816, 639}, {0, 0}, {1920, 0}}, std::nullopt},
      // Sums beyond 32 bits must neither wrap nor overflow.
      {"bounds beyond 32 bits", FitInput{{kMin32, 0}, {500, 500}, {500, 500}, {kMax32 - 100, 0}, {4'000'000'000U, 1000}},
       FitPlan{{500, 500}, {kMax32 - 100, 0}}},
      {"huge frame allowance", FitInput{{kMax32, kMax32}, {10, 10}, {4'000'000'000U, 4'000'000'000U}, {kMin32, kMin32}, {100, 100}},
       FitPlan{{1, 1}, {kMin32, kMin32}}},
  };
  // When the range is inverted the lower bound wins. In the 10 x 10 work area the inner size stops
  // at 1 x 1, so the outer height is 40 and the largest y would be 10 - 40 + 8 = -22, below the
  // smallest, -8; the plan takes -8.
  for (const auto& c : cases) {
    EXPECT_EQ(plan_window_fit(c.input), c.expected) << c.name;
  }
}

// The minimum is only ever lowered, per axis: 700 / 1.5 is about 467, above the configured 400, so
// the height stays at 400.
TEST(RelaxedMinimum, LowersTheConfiguredMinimumToTheTarget) {
  // Scale 1.5, minimum width 800 logical, target width 900 physical: 600 logical.
  EXPECT_EQ(relaxed_minimum({900, 700}, 1.5, 800, 400), (platform::LogicalSize{600, 400}));
  EXPECT_EQ(relaxed_minimum({900, 700}, 1.0, 0, 0), (platform::LogicalSize{0, 0}));
  // A scale of 0 counts as the smallest positive one: the quotients are huge, the minimum stays.
  EXPECT_EQ(relaxed_minimum({900, 700}, 0.0, 800, 600), (platform::LogicalSize{800, 600}));
  // A quotient that is not a number keeps the configured value.
  EXPECT_EQ(relaxed_minimum({900, 700}, std::nan(""), 800, 600), (platform::LogicalSize{800, 600}));
}

// Starts each test with a 1200 x 800 window, 1216 x 839 with its frame, that hangs off the right
// and bottom of the current monitor. The primary monitor is smaller, so the result shows which of
// the two was used.
class FitWindowToScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    diagnostics::set_sink_for_testing([this](std::string_view message, std::string_view error) {
      warnings.emplace_back(std::string(message) + ": " + std::string(error));
    });
    window.current = MonitorGeometry{{0, 0}, {1920, 1040}, 1.0};
    window.primary = MonitorGeometry{{0, 0}, {1280, 680}, 1.0};
    window.position = {1000, 500};
    window.inner = {1200, 800};
    window.outer = {1216, 839};
  }
  // The sink captures this fixture, so it must not stay installed after the test object is gone.
  void TearDown() override { diagnostics::set_sink_for_testing({}); }

  // Keeps only the setter calls, in call order; queries such as is_maximized are dropped.
  std::vector<std::string> changes() const {
    std::vector<std::string> out;
    for (const auto& call : window.calls) {
      if (call.starts_with("set_")) out.push_back(call);
    }
    return out;
  }

  platform::memory::MemoryWindowGeometry window;
  std::vector<std::string> warnings;
};

TEST_F(FitWindowToScreen, MovesTheWindowOntoTheWorkArea) {
  fit_window_to_screen(window, 800, 600);
  // All three setters run although only the position differs from before.
  EXPECT_EQ(changes(), (std::vector<std::string>{"set_min_inner_size", "set_inner_size", "set_outer_position"}));
  EXPECT_EQ(window.position, (PhysicalPosition{712, 209}));
  EXPECT_EQ(window.inner, (PhysicalSize{1200, 800}));
  EXPECT_EQ(window.min_inner_size, (platform::LogicalSize{800, 600}));
  EXPECT_TRUE(warnings.empty());
}

TEST_F(FitWindowToScreen, MaximisedOrFullScreenWindowsAreLeftAlone) {
  window.maximized = true;
  fit_window_to_screen(window, 0, 0);
  // The first yes ends the work: is_fullscreen is not even asked.
  EXPECT_EQ(window.calls, std::vector<std::string>{"is_maximized"});
  window.maximized = false;
  window.fullscreen = true;
  window.calls.clear();
  fit_window_to_screen(window, 0, 0);
  EXPECT_EQ(window.calls, (std::vector<std::string>{"is_maximized", "is_fullscreen"}));
}

TEST_F(FitWindowToScreen, FailedStateQueriesCountAsNo) {
  window.failures = {{"is_maximized", "gone"}, {"is_fullscreen", "gone"}};
  fit_window_to_screen(window, 0, 0);
  // Both queries fail, yet the window is moved as if it were neither maximised nor full screen.
  EXPECT_EQ(window.position, (PhysicalPosition{712, 209}));
}

TEST_F(FitWindowToScreen, AFittingWindowIsNotTouched) {
  window.position = {100, 100};
  fit_window_to_screen(window, 800, 600);
  EXPECT_TRUE(changes().empty());
  // The minimum is relaxed only when there is a plan to apply.
  EXPECT_FALSE(window.min_inner_size.has_value());
}

TEST_F(FitWindowToScreen, FallsBackToThePrimaryMonitor) {
  // The window's monitor was removed: the primary monitor's 1280 x 680 work area applies.
  window.current.reset();
  fit_window_to_screen(window, 0, 0);
  // The height shrinks to 680 - 39 = 641 while the width already fits. The outer size is then 1216
  // x 680, so the largest position is 1280 - 1216 + 8 = 72 and 680 - 680 + 8 = 8.
  EXPECT_EQ(window.inner, (PhysicalSize{1200, 641}));
  EXPECT_EQ(window.position, (PhysicalPosition{72, 8}));

  // The first fit changed the window, so its geometry is set again. This time the current monitor
  // exists but its query fails, which must lead to the primary monitor as well.
  window.current = MonitorGeometry{{0, 0}, {1920, 1040}, 1.0};
  window.failures = {{"current_monitor", "query failed"}};
  window.position = {1000, 500};
  window.inner = {1200, 800};
  window.outer = {1216, 839};
  fit_window_to_screen(window, 0, 0);
  EXPECT_EQ(window.inner, (PhysicalSize{1200, 641}));
}

TEST_F(FitWindowToScreen, WithoutAnyMonitorOrReadingNothingChanges) {
  const std::pair<const char*, std::function<void()>> setups[] = {
      {"no monitor at all", [this] { window.current.reset(); window.primary.reset(); }},
      {"primary query fails", [this] { window.current.reset(); window.failures["primary_monitor"] = "x"; }},
      {"position unreadable", [this] { window.failures["outer_position"] = "x"; }},
      {"inner size unreadable", [this] { window.failures["inner_size"] = "x"; }},
      {"outer size unreadable", [this] { window.failures["outer_size"] = "x"; }},
  };
  for (const auto& [name, setup] : setups) {
    // SetUp restores the monitors and geometry but not the recorded calls or failures, so those
    // are cleared by hand. The case's own setup must come last, or SetUp would undo it.
    SetUp();
    window.calls.clear();
    window.failures.clear();
    setup();
    fit_window_to_screen(window, 0, 0);
    EXPECT_TRUE(changes().empty()) << name;
    EXPECT_TRUE(warnings.empty()) << name;
  }
}

TEST_F(FitWindowToScreen, EveryChangeRunsAndEachFailureIsAWarning) {
  window.inner = {2400, 1500};
  window.outer = {2416, 1539};
  window.failures = {{"set_min_inner_size", "denied"}, {"set_inner_size", "too big"}};
  fit_window_to_screen(window, 800, 600);
  EXPECT_EQ(changes(), (std::vector<std::string>{"set_min_inner_size", "set_inner_size", "set_outer_position"}));
  // The position is planned for the target size, 1904 x 1001, and is set even though both earlier
  // setters failed.
  EXPECT_EQ(window.position, (PhysicalPosition{8, 8}));
  EXPECT_EQ(warnings, (std::vector<std::string>{"could not relax the minimum window size: denied",
                                                "could not fit the window to the screen: too big"}));

  warnings.clear();
  // Assigning the map drops the two earlier failures, so just the move can warn now.
  window.failures = {{"set_outer_position", "refused"}};
  window.position = {5000, 5000};
  fit_window_to_screen(window, 800, 600);
  EXPECT_EQ(warnings, std::vector<std::string>{"could not move the window onto the screen: refused"});
}

TEST_F(FitWindowToScreen, MinimumIsRelaxedInLogicalPixelsBeforeTheSizeIsSet) {
  // The work area leaves 916 - 16 = 900 physical pixels of width, but the configured minimum of
  // 800 logical is 1200 physical at scale 1.5. It has to drop to 900 / 1.5 = 600; the height
  // minimum of 500 is already below 600 and stays.
  window.current = MonitorGeometry{{0, 0}, {916, 2000}, 1.5};
  window.inner = {1500, 900};
  window.outer = {1516, 939};
  window.position = {0, 0};
  fit_window_to_screen(window, 800, 500);
  EXPECT_EQ(window.inner, (PhysicalSize{900, 900}));
  EXPECT_EQ(window.min_inner_size, (platform::LogicalSize{600, 500}));
}

}  // namespace
}  // namespace quelt::window_fit
