#include "main/unread_badge.hpp"

#include <gtest/gtest.h>

#include "main/tray.hpp"
#include "main/tray_images.hpp"
#include "shell_fixture.hpp"

namespace quelt::app {
namespace {

class UnreadBadgeTest : public ::testing::Test, public testing::ShellFixture {
 protected:
  UnreadBadgeTest() {
    start();
    icon = std::make_shared<platform::memory::MemoryTrayIcon>();
    **application->state<TrayState>()->icon.lock() = icon;
  }

  Status apply(std::uint32_t count) {
    return apply_unread_badge(*application, main_window(), count, behaviour);
  }
  static std::vector<std::uint8_t> bytes(std::span<const std::uint8_t> png) {
    return {png.begin(), png.end()};
  }

  std::shared_ptr<platform::memory::MemoryTrayIcon> icon;
};

TEST_F(UnreadBadgeTest, ZeroAtStartOnlyClearsTheOverlay) {
  ASSERT_TRUE(apply(0));
  EXPECT_EQ(icon->image_changes, 0);
  EXPECT_EQ(badge.calls, std::vector<std::string>{"main clear"});
}

TEST_F(UnreadBadgeTest, TheTrayImageChangesOnlyWithTheUnreadState) {
  ASSERT_TRUE(apply(3));
  EXPECT_EQ(icon->image_changes, 1);
  EXPECT_EQ(icon->image, bytes(icons::unread_tray_png()));
  EXPECT_EQ(badge.count, 3u);
  EXPECT_EQ(badge.image, bytes(icons::badge_png(3)));

  ASSERT_TRUE(apply(7));
  EXPECT_EQ(icon->image_changes, 1);
  EXPECT_EQ(badge.image, bytes(icons::badge_png(7)));

  ASSERT_TRUE(apply(0));
  EXPECT_EQ(icon->image_changes, 2);
  EXPECT_EQ(icon->image, bytes(icons::tray_png()));
  EXPECT_EQ(badge.count, std::nullopt);
  EXPECT_FALSE(behaviour.unread_flag());
}

TEST_F(UnreadBadgeTest, LargeCountsShowTheNinetyNinePlusBadge) {
  for (std::uint32_t count : {100u, 5000u, 4294967295u}) {
    ASSERT_TRUE(apply(count));
    EXPECT_EQ(badge.image, bytes(icons::badge_png(100))) << count;
  }
}

TEST_F(UnreadBadgeTest, AFailedImageChangeIsRetriedWithTheSameCount) {
  icon->fail_set_image = "icon gone";
  ASSERT_TRUE(apply(2));
  EXPECT_FALSE(behaviour.unread_flag());
  icon->fail_set_image.reset();
  ASSERT_TRUE(apply(2));
  EXPECT_TRUE(behaviour.unread_flag());
  EXPECT_EQ(icon->image_changes, 1);
}

TEST_F(UnreadBadgeTest, WithoutATrayTheOverlayIsStillSetAndTheFlagStaysOff) {
  **application->state<TrayState>()->icon.lock() = nullptr;
  ASSERT_TRUE(apply(5));
  EXPECT_EQ(badge.count, 5u);
  EXPECT_FALSE(behaviour.unread_flag());

  application->state<TrayState>()->icon.poison_for_testing();
  ASSERT_TRUE(apply(6));
  EXPECT_EQ(badge.count, 6u);
  EXPECT_FALSE(behaviour.unread_flag());
}

TEST_F(UnreadBadgeTest, OverlayFailuresAreReportedAfterTheTrayChanged) {
  badge.fail_with = "launcher unavailable";
  auto set = apply(1);
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().text, "launcher unavailable");
  EXPECT_TRUE(behaviour.unread_flag());
  auto cleared = apply(0);
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error().text, "launcher unavailable");
}

}  // namespace
}  // namespace quelt::app
