#include "boot_guard/data_folder.hpp"

#include <sys/stat.h>
#include <unistd.h>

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
  platform_.clock.set_wall(
      std::chrono::system_clock::time_point(std::chrono::seconds(1'765'000'000)));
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

// Links, FIFOs and files of another user planted under the names of the program's files: none
// of them is followed, blocks the program or has its content changed.
TEST_F(DataFolderTest, PlantedLinksAndFifosAreNeverWrittenThrough) {
  std::filesystem::create_directories(dir());
  const auto victim = tmp_.path() / "victim.txt";
  std::ofstream(victim) << "keep me";
  std::filesystem::create_symlink(victim, log());
  std::filesystem::create_symlink(victim, dir() / "compat_mode");
  data_.append_boot_log("line");
  data_.create_marker(kMarkerCompatMode);
  EXPECT_EQ(testing::read_file(victim), "keep me");
  EXPECT_TRUE(std::filesystem::is_symlink(log()));

  // A link to a large file is not "the log grown too large" either.
  std::ofstream(victim, std::ios::trunc) << std::string(kBootLogLimitBytes + 10, 'v');
  data_.append_boot_log("line");
  EXPECT_EQ(std::filesystem::file_size(victim), kBootLogLimitBytes + 10);

  // A FIFO would block an open for writing until someone reads it.
  ASSERT_EQ(::mkfifo((dir() / "webview_stalled").c_str(), 0600), 0);
  data_.create_marker(kMarkerStalled);
  EXPECT_EQ(std::filesystem::status(dir() / "webview_stalled").type(),
            std::filesystem::file_type::fifo);
}

TEST_F(DataFolderTest, AFileOfAnotherUserIsNotChanged) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "giving a file to another user needs root";
  }
  std::filesystem::create_directories(dir());
  const auto marker = dir() / "webview_reset_pending";
  std::ofstream(marker) << "theirs";
  ASSERT_EQ(::chown(marker.c_str(), 65534, 65534), 0);
  data_.create_marker(kMarkerResetPending);
  EXPECT_EQ(testing::read_file(marker), "theirs");
}

// An older build or the user left the folder and its files open to everyone: a launch makes
// them private again, without touching what links point to.
TEST_F(DataFolderTest, LooseModesAreTightened) {
  std::filesystem::create_directories(dir() / "EBWebView");
  ::chmod(dir().c_str(), 0777);
  ::chmod((dir() / "EBWebView").c_str(), 0755);
  std::ofstream(log()) << "1 old\n";
  ::chmod(log().c_str(), 0666);
  std::ofstream(dir() / "interface_zoom") << "1.25";
  ::chmod((dir() / "interface_zoom").c_str(), 0640);
  const auto outside = tmp_.path() / "outside.txt";
  std::ofstream(outside) << "x";
  ::chmod(outside.c_str(), 0644);
  std::filesystem::create_symlink(outside, dir() / "compat_mode");

  data_.tighten();
  const auto mode = [](const std::filesystem::path& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 07777;
  };
  EXPECT_EQ(mode(dir()), 0700U);
  EXPECT_EQ(mode(log()), 0600U);
  EXPECT_EQ(mode(dir() / "interface_zoom"), 0600U);
  EXPECT_EQ(mode(outside), 0644U);
  EXPECT_EQ(mode(dir() / "EBWebView"), 0755U);  // the web engine's own
  EXPECT_EQ(testing::read_file(log()), "1 old\n");
}

}  // namespace
}  // namespace quelt::boot_guard
