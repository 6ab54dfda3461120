/*
 * Checks the text form of saved window positions by parsing JSON, merging current geometry into it
 * and comparing the result. The merge takes the earlier records, the current ones and flags that
 * choose which properties are overwritten.
 */
#include "platform/linux/window_state_linux.hpp"

#include <gtest/gtest.h>

namespace quelt::platform::linux_adapter {
namespace {

TEST(WindowStateFile, SavesTheTrackedPropertiesAndKeepsOtherWindows) {
  const auto previous = parse_window_state(
      R"({"main":{"width":800,"height":600,"x":5,"y":6,"maximized":true},"other":{"width":1,"height":2,"x":3,"y":4,"maximized":false}})");
  ASSERT_EQ(previous.size(), 2u);
  EXPECT_TRUE(previous.at("main").maximized);

  // Only "main" is open now, so "other" has to come through from the earlier records unchanged.
  const std::map<std::string, WindowGeometry> now{{"main", {1280, 800, 10, 20, false}}};
  const auto text = serialize_window_state(previous, now, kTrackedWindowState);
  EXPECT_EQ(text, R"({"main":{"width":1280,"height":800,"x":10,"y":20,"maximized":false},)"
                  R"("other":{"width":1,"height":2,"x":3,"y":4,"maximized":false}})");

  // Only the size: the position and the maximized state keep their saved values.
  const auto sized = parse_window_state(serialize_window_state(previous, now, kWindowStateSize));
  // The width comes from the current window, 1280 instead of 800, while x stays 5 instead of
  // becoming 10.
  EXPECT_EQ(sized.at("main").width, 1280);
  EXPECT_EQ(sized.at("main").x, 5);
  EXPECT_TRUE(sized.at("main").maximized);
}

TEST(WindowStateFile, UnreadableContentGivesNoRecords) {
  EXPECT_TRUE(parse_window_state("").empty());
  EXPECT_TRUE(parse_window_state("{not json").empty());
  EXPECT_TRUE(parse_window_state("[1,2]").empty());
  // A record that is not an object is dropped, whereas a bad field inside an object only falls
  // back to 0.
  const auto partly = parse_window_state(R"({"main":"wide","other":{"width":"x","height":30}})");
  EXPECT_EQ(partly.size(), 1u);
  EXPECT_EQ(partly.at("other").width, 0);
  EXPECT_EQ(partly.at("other").height, 30);
}

}  // namespace
}  // namespace quelt::platform::linux_adapter
