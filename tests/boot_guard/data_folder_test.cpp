#include "boot_guard/data_folder.hpp"

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/memory/memory_platform.hpp"
#include "support/read_file.hpp"
#include "support/temp_dir.hpp"

namespace quelt::boot_guard {
namespace {

class DataFolderTest : public ::testing::Test {
 protected:
  DataFolderTest() { platform_.folders.local = tmp_.path(); }

  std::filesystem::path dir() const { return tmp_.path() / "com.queltmail.desk"; }
  std::filesystem::path log() const { return dir() / "boot.log"; }

  testing::TempDir tmp_;
  platform::memory::MemoryPlatform platform_;
  DataFolder data_{platform_.folders, platform_.clock, "com.queltmail.desk"};
};

TEST_F(DataFolderTest, WithoutAFolderEverythingIsANoOp) {
  platform_.folders.local.reset();
  data_.append_boot_log("hello");
  data_.create_marker(kMarkerCompatMode);
  data_.remove_marker(kMarkerCompatMode);
  EXPECT_FALSE(data_.marker_exists(kMarkerCompatMode));
  EXPECT_FALSE(data_.app_data_dir());
  EXPECT_FALSE(data_.marker_path(kMarkerCompatMode));
  EXPECT_FALSE(std::filesystem::exists(dir()));
}

TEST_F(DataFolderTest, TheFirstLineCreatesTheFolderAndTheLog) {
  platform_.clock.set_wall(std::chrono::system_clock::time_point(std::chrono::seconds(1'765'000'000)));
  data_.append_boot_log("---- launch ----");
  EXPECT_EQ(testing::read_file(log()), "1765000000 ---- launch ----\n");
}

TEST_F(DataFolderTest, AClockBefore1970WritesZero) {
  platform_.clock.set_wall(std::chrono::system_clock::time_point(std::chrono::seconds(-5)));
  data_.append_boot_log("early");
  EXPECT_EQ(testing::read_file(log()), "0 early\n");
}

TEST_F(DataFolderTest, TheLogStartsAfreshOnlyWhenLargerThanTheLimit) {
  platform_.clock.set_wall(std::chrono::system_clock::time_point(std::chrono::seconds(7)));
  for (const std::uintmax_t size : {kBootLogLimitBytes, kBootLogLimitBytes + 1}) {
    std::filesystem::create_directories(dir());
    std::ofstream(log(), std::ios::binary | std::ios::trunc) << std::string(size, 'x');
    data_.append_boot_log("next");
    const auto text = testing::read_file(log());
    if (size == kBootLogLimitBytes) {
      EXPECT_EQ(text.size(), size + std::string("7 next\n").size());
    } else {
      EXPECT_EQ(text, "7 next\n");
    }
  }
}

TEST_F(DataFolderTest, MarkersAreFilesHoldingOne) {
  data_.create_marker(kMarkerResetPending);
  EXPECT_TRUE(data_.marker_exists(kMarkerResetPending));
  EXPECT_EQ(testing::read_file(dir() / "webview_reset_pending"), "1");
  data_.create_marker(kMarkerResetPending);  // again: still present, still "1"
  EXPECT_EQ(testing::read_file(dir() / "webview_reset_pending"), "1");
  data_.remove_marker(kMarkerResetPending);
  EXPECT_FALSE(data_.marker_exists(kMarkerResetPending));
  data_.remove_marker(kMarkerResetPending);  // missing: silently nothing
}

TEST_F(DataFolderTest, AFolderUnderAMarkerNameCountsAsPresentAndStays) {
  std::filesystem::create_directories(dir() / "compat_mode");
  EXPECT_TRUE(data_.marker_exists(kMarkerCompatMode));
  data_.remove_marker(kMarkerCompatMode);
  EXPECT_TRUE(data_.marker_exists(kMarkerCompatMode));
}

}  // namespace
}  // namespace quelt::boot_guard
