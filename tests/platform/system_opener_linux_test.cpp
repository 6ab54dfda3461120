// The GIO opener reports GIO's own failures instead of claiming success. Only inputs that no
// handler can take are used, so nothing is ever started.

#include <gtest/gtest.h>

#include "platform/linux/system_opener_linux.hpp"

namespace quelt::platform::linux_adapter {
namespace {

TEST(LinuxSystemOpener, ALinkWithoutAnyHandlerFailsWithGiosText) {
  LinuxSystemOpener opener;
  auto status = opener.open_url("x-quelt-test-no-handler:example");
  ASSERT_FALSE(status.has_value());
  EXPECT_FALSE(status.error().text.empty());
}

TEST(LinuxSystemOpener, EmbeddedNulIsRefusedBeforeGio) {
  LinuxSystemOpener opener;
  auto link = opener.open_url(std::string_view("https://a.invalid/\0x", 20));
  ASSERT_FALSE(link.has_value());
  EXPECT_EQ(link.error().text, "the link contains a NUL character");
  auto path = opener.open_path(std::filesystem::path(std::string("/tmp/a\0b", 8)));
  ASSERT_FALSE(path.has_value());
  EXPECT_EQ(path.error().text, "the path contains a NUL character");
}

TEST(LinuxSystemOpener, AMissingFileFails) {
  LinuxSystemOpener opener;
  auto status = opener.open_path("/nonexistent-quelt-test-folder/missing.quelt-test");
  ASSERT_FALSE(status.has_value());
  EXPECT_FALSE(status.error().text.empty());
}

// Settings pages other than the default applications and the notifications have no counterpart
// on this desktop; those two are opened by the end-to-end tests in desktops of their own.
TEST(LinuxSystemOpener, OtherSettingsPagesFailWithAPlainText) {
  LinuxSystemOpener opener;
  for (const char* link : {"ms-settings:privacy", "MS-SETTINGS:defaultappsx", "ms-settings:",
                           "ms-settings:notificationsx"}) {
    auto status = opener.open_url(link);
    ASSERT_FALSE(status.has_value()) << link;
    EXPECT_EQ(status.error().text, "this desktop has no such settings page") << link;
  }
}

}  // namespace
}  // namespace quelt::platform::linux_adapter
