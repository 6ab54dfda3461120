// The GTK window geometry on a real (virtual) display: a window that starts hidden is fitted
// to its monitor like a shown one.

#include "platform/linux/window_geometry_linux.hpp"

#include <gtk/gtk.h>

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "window_fit/window_fit.hpp"

namespace quelt::platform::linux_adapter {
namespace {

TEST(LogicalPixels, SizesAreRoundedUpAndBounded) {
  struct Case {
    double value;
    int pixels;
  };
  const Case cases[] = {{799.5, 800},
                        {800.0, 800},
                        {0.2, 1},
                        {0.0, 0},
                        {-4.0, 0},
                        {std::nan(""), 0},
                        {1e300, std::numeric_limits<int>::max()}};
  for (const auto& c : cases) {
    EXPECT_EQ(logical_pixels_at_least(c.value), c.pixels) << c.value;
  }
}

class HiddenWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) {
      GTEST_FAIL() << "no display (run under Xvfb)";
    }
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  }
  void TearDown() override {
    if (window_ != nullptr) gtk_widget_destroy(window_);
  }
  GtkWidget* window_ = nullptr;
};

// Far larger than the screen and never shown: fitting shrinks it to the work area and moves it
// onto it, still without showing it.
TEST_F(HiddenWindowTest, AWindowThatStartsHiddenIsFittedToTheScreen) {
  gtk_window_set_default_size(GTK_WINDOW(window_), 6000, 5000);
  gtk_window_move(GTK_WINDOW(window_), -9000, 7000);
  GtkWindowGeometry geometry(GTK_WINDOW(window_));
  window_fit::fit_window_to_screen(geometry, 800, 600);

  const auto monitor = geometry.primary_monitor();
  ASSERT_TRUE(monitor && *monitor);
  const auto& area = (*monitor)->work_area_size;
  int width = 0;
  int height = 0;
  gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
  EXPECT_GT(width, 0);
  EXPECT_LE(static_cast<std::uint32_t>(width), area.width);
  EXPECT_LE(static_cast<std::uint32_t>(height), area.height);
  int x = 0;
  int y = 0;
  gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
  EXPECT_GE(x, (*monitor)->work_area_origin.x);
  EXPECT_GE(y, (*monitor)->work_area_origin.y);
  EXPECT_LE(y + height, (*monitor)->work_area_origin.y + static_cast<int>(area.height));
  EXPECT_FALSE(gtk_widget_get_visible(window_));
}

}  // namespace
}  // namespace quelt::platform::linux_adapter
