/*
 * Checks the small settings files in the app data folder: the interface zoom and the
 * start-minimized flag. A zoom is cleaned, applied to the window and only then stored, and a zoom
 * of 1.0 is expressed by having no file. The flag works alike, with "1" for on and no file for
 * off, and its status is combined with the launch-at-login state from the registry. Most tests use
 * a real temporary folder; the last one runs over a memory file port to show that no access goes
 * round it.
 */
#include "main/settings_files.hpp"

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include <gtest/gtest.h>

#include "startup_fixture.hpp"
#include "support/memory_file_ops.hpp"
#include "support/read_file.hpp"

namespace quelt::app {
namespace {

TEST(SanitizeZoom, BoundsAndRoundsToTwoDecimals) {
  struct Case {
    double in;
    double out;
  };
  // Values are limited to 0.8 through 2.0 and rounded to hundredths. 1.005 gives 1.0 because the
  // nearest double lies just below it, so it rounds down. Infinities and NaN fall back to 1.0
  // instead of going to the nearer limit.
  const Case cases[] = {
      {0.5, 0.8},   {2.5, 2.0},      {1.33333, 1.33}, {1.235, 1.24}, {1.005, 1.0},
      {0.995, 1.0}, {1.004, 1.0},    {7, 2.0},        {0.3, 0.8},    {1.1, 1.1},
      {std::numeric_limits<double>::infinity(), 1.0},
      {-std::numeric_limits<double>::infinity(), 1.0},
      {std::numeric_limits<double>::quiet_NaN(), 1.0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitize_interface_zoom(c.in), c.out) << c.in;
  }
}

class SettingsTest : public ::testing::Test, public testing::StartupFixture {
 protected:
  std::string read(const char* name) { return testing::read_file(dir() / name); }
  void write(const char* name, const std::string& content) {
    // The fixture does not create the data folder, and opening a stream does not create
    // directories.
    std::filesystem::create_directories(dir());
    // Binary mode keeps the bytes as given, which matters for the cases with "\r\n" and "\xFF".
    std::ofstream(dir() / name, std::ios::binary) << content;
  }

  platform::memory::MemoryWindow window{"main"};
};

TEST_F(SettingsTest, AppliedZoomIsStoredWithTwoDecimals) {
  struct Case {
    double requested;
    double applied;
    std::optional<std::string> file;
  };
  // The file text has two decimals even for 1.1, stored as "1.10". The last row rounds to the
  // default, so the "2.00" left by the row before it must be deleted rather than overwritten.
  const Case cases[] = {{1.25, 1.25, "1.25"}, {1.1, 1.1, "1.10"}, {0.3, 0.8, "0.80"},
                        {7, 2.0, "2.00"},     {1.004, 1.0, std::nullopt}};
  for (const auto& c : cases) {
    auto applied = apply_interface_zoom(window, c.requested, data, 77);
    ASSERT_TRUE(applied);
    EXPECT_EQ(*applied, c.applied);
    EXPECT_EQ(window.zoom, c.applied);
    if (c.file) {
      EXPECT_EQ(read("interface_zoom"), *c.file);
      EXPECT_EQ(read_interface_zoom(data), c.applied);
    } else {
      EXPECT_FALSE(std::filesystem::exists(dir() / "interface_zoom"));
    }
  }
}

TEST_F(SettingsTest, ARefusedZoomStoresNothing) {
  write("interface_zoom", "1.50");
  // The window is asked before anything is written, so a refusal leaves the earlier "1.50" in
  // place.
  window.failures["set_zoom"] = "web view gone";
  auto applied = apply_interface_zoom(window, 1.25, data, 77);
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().text, "web view gone");
  EXPECT_EQ(read("interface_zoom"), "1.50");
}

TEST_F(SettingsTest, WithoutADataFolderTheZoomIsAppliedButNotStored) {
  // Storing is secondary for the zoom: without a folder the call still succeeds, and a later read
  // gives the default.
  memory.folders.local.reset();
  auto applied = apply_interface_zoom(window, 1.5, data, 77);
  ASSERT_TRUE(applied);
  EXPECT_EQ(window.zoom, 1.5);
  EXPECT_EQ(read_interface_zoom(data), 1.0);
}

TEST_F(SettingsTest, StoredZoomIsReadDefensively) {
  struct Case {
    std::string content;
    double zoom;
  };
  // Surrounding whitespace and a leading plus are accepted, but the rest must be a number as a
  // whole, so "1.5x" is not read as 1.5. What parses is then cleaned like a requested zoom: "3"
  // becomes 2.0 and "1.234" becomes 1.23.
  const Case cases[] = {{" 1.5 \n", 1.5}, {"abc", 1.0}, {"", 1.0},     {"inf", 1.0},
                        {"NaN", 1.0},     {"3", 2.0},   {"1.234", 1.23}, {"+1.5", 1.5},
                        {"1e0", 1.0},     {"1.5x", 1.0}, {"\xFF", 1.0}};
  for (const auto& c : cases) {
    write("interface_zoom", c.content);
    EXPECT_EQ(read_interface_zoom(data), c.zoom) << ::testing::PrintToString(c.content);
  }
  std::filesystem::remove(dir() / "interface_zoom");
  EXPECT_EQ(read_interface_zoom(data), 1.0);
}

TEST_F(SettingsTest, StartMinimizedIsOnOnlyForATrimmedOne) {
  struct Case {
    std::string content;
    bool on;
  };
  // The trimmed text is compared as text and not as a number, so "01" is off.
  const Case cases[] = {{"1", true}, {"1\r\n", true}, {" 1 ", true}, {"true", false},
                        {"01", false}, {"1 1", false}, {"", false}};
  for (const auto& c : cases) {
    write("start_minimized", c.content);
    EXPECT_EQ(read_start_minimized(data), c.on) << ::testing::PrintToString(c.content);
  }
}

TEST_F(SettingsTest, WritingStartMinimizedCreatesTheFolderAndReadsBack) {
  ASSERT_FALSE(std::filesystem::exists(dir()));
  auto on = write_start_minimized(true, data, 77, memory.registry);
  ASSERT_TRUE(on);
  EXPECT_TRUE(on->start_minimized);
  EXPECT_FALSE(on->needs_install);
  EXPECT_EQ(read("start_minimized"), "1");
  // The value goes through a temporary file that carries the number passed in, 77, and it must be
  // gone after a successful write.
  EXPECT_FALSE(std::filesystem::exists(dir() / ".start_minimized.77.tmp"));

  auto off = write_start_minimized(false, data, 77, memory.registry);
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->start_minimized);
  // Already absent: still success.
  auto again = write_start_minimized(false, data, 77, memory.registry);
  ASSERT_TRUE(again);
  // The registry holds no launch entry here, so enabled is false whatever the file says.
  EXPECT_EQ(again->to_json(), R"({"enabled":false,"start_minimized":false,"needs_install":false})");
}

TEST_F(SettingsTest, TheStatusReadsLaunchAtLoginFromTheRegistry) {
  memory.registry.put_text(launch_at_login::kRunKey, launch_at_login::kValueName,
                           "\"/opt/quelt/quelt-mail\" --autostart");
  auto on = write_start_minimized(true, data, 77, memory.registry);
  ASSERT_TRUE(on);
  EXPECT_EQ(on->to_json(), R"({"enabled":true,"start_minimized":true,"needs_install":false})");
  // The Run entry is still there, but an approval value starting with 0x03 overrides it. The flag
  // from the file is not affected.
  memory.registry.put(launch_at_login::kApprovalKey, launch_at_login::kValueName,
                      platform::RegistryValue{platform::RegistryType::kBinary, {0x03}});
  EXPECT_EQ(launch_at_login_status(memory.registry, data).to_json(),
            R"({"enabled":false,"start_minimized":true,"needs_install":false})");
}

TEST_F(SettingsTest, ALeftoverTemporaryFileFailsOnceThenTheWriteSucceeds) {
  // Same name as the temporary file the write is about to create, so creation fails. The failed
  // attempt clears the leftover, since the second call with the same number succeeds.
  write(".start_minimized.77.tmp", "stale");
  auto first = write_start_minimized(true, data, 77, memory.registry);
  ASSERT_FALSE(first);
  EXPECT_NE(first.error().text.find("os error"), std::string::npos);
  EXPECT_FALSE(read_start_minimized(data));
  EXPECT_TRUE(write_start_minimized(true, data, 77, memory.registry));
  EXPECT_TRUE(read_start_minimized(data));
}

TEST_F(SettingsTest, WritingWithoutADataFolderFails) {
  // Unlike the zoom, the flag has no effect besides being stored, so a missing folder is an error.
  memory.folders.local.reset();
  auto result = write_start_minimized(true, data, 77, memory.registry);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "app data folder unavailable");
}

TEST_F(SettingsTest, AStartMinimizedFolderThatCannotBeDeletedFails) {
  // A directory with content cannot be removed like a single file. Only an absent file counts as
  // already off; other failures to delete are reported.
  std::filesystem::create_directories(dir() / "start_minimized" / "inside");
  auto result = write_start_minimized(false, data, 77, memory.registry);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().text.find("os error"), std::string::npos);
}

// The settings files are read, written and removed through the data folder's file port: here
// a memory backend, so nothing of it reaches the real data folder.
TEST(SettingsOverThePort, SettingsFilesAreTheFilePortsOnes) {
  quelt::testing::TempDir tmp;
  quelt::testing::MemoryFileOps files;
  platform::memory::MemoryPlatform memory;
  memory.folders.local = tmp.path();
  const boot_guard::DataFolder data{memory.folders, memory.clock, "com.queltmail.desk", files};
  const auto dir = *data.app_data_dir();
  platform::memory::MemoryWindow window{"main"};

  ASSERT_TRUE(quelt::testing::put_file(files, dir / "interface_zoom", "1.50"));
  EXPECT_EQ(read_interface_zoom(data), 1.5);
  ASSERT_TRUE(apply_interface_zoom(window, 1.25, data, 77));
  EXPECT_EQ(quelt::testing::read_whole(files, dir / "interface_zoom").value_or(""), "1.25");
  ASSERT_TRUE(apply_interface_zoom(window, 1.0, data, 77));
  // Going back to 1.0 deletes the entry, so the next start finds no saved zoom.
  EXPECT_FALSE(files.status(dir / "interface_zoom"));

  ASSERT_TRUE(write_start_minimized(true, data, 77, memory.registry));
  EXPECT_EQ(quelt::testing::read_whole(files, dir / "start_minimized").value_or(""), "1");
  EXPECT_TRUE(read_start_minimized(data));
  ASSERT_TRUE(write_start_minimized(false, data, 77, memory.registry));
  EXPECT_FALSE(files.status(dir / "start_minimized"));
  EXPECT_FALSE(read_start_minimized(data));
  // The path was used only as a key in the memory files; a direct disk access while writing would
  // have created it.
  EXPECT_FALSE(std::filesystem::exists(dir));
}

}  // namespace
}  // namespace quelt::app
