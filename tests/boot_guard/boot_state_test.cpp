#include "boot_guard/boot_state.hpp"

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/memory/memory_platform.hpp"
#include "support/temp_dir.hpp"

namespace quelt::boot_guard {
namespace {

class BootStateTest : public ::testing::Test {
 protected:
  BootStateTest() { platform_.folders.local = tmp_.path(); }

  std::vector<std::string> messages() const {
    std::ifstream in(tmp_.path() / "com.queltmail.desk" / "boot.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      lines.push_back(line.substr(line.find(' ') + 1));
    }
    return lines;
  }

  testing::TempDir tmp_;
  platform::memory::MemoryPlatform platform_;
  DataFolder data_{platform_.folders, platform_.clock, "com.queltmail.desk"};
  BootState state_{platform_.clock.steady_now()};
};

TEST_F(BootStateTest, StagesRiseOnceEachWithElapsedMilliseconds) {
  platform_.clock.advance(std::chrono::milliseconds(12));
  advance_boot_stage(state_, BootStage::kTrayReady, data_);
  platform_.clock.advance(std::chrono::milliseconds(30));
  advance_boot_stage(state_, BootStage::kCreatingWindow, data_);
  advance_boot_stage(state_, BootStage::kWindowCreated, data_);
  advance_boot_stage(state_, BootStage::kWindowCreated, data_);  // same: nothing
  advance_boot_stage(state_, BootStage::kSetupFinished, data_);
  advance_boot_stage(state_, BootStage::kWindowCreated, data_);  // lower: nothing

  EXPECT_EQ(state_.stage.load(), 4);
  EXPECT_EQ(messages(), (std::vector<std::string>{
                            "startup: tray ready after 12ms",
                            "startup: creating the webview window after 42ms",
                            "startup: webview window created after 42ms",
                            "startup: setup finished after 42ms",
                        }));
}

TEST_F(BootStateTest, EachFlagIsLoggedOnceInAnyOrder) {
  mark_painted(state_, data_);
  mark_painted(state_, data_);
  mark_script_ran(state_, data_);
  mark_script_ran(state_, data_);
  EXPECT_TRUE(state_.painted.load());
  EXPECT_TRUE(state_.script_ran.load());
  EXPECT_EQ(messages(), (std::vector<std::string>{"webview presented its first frame",
                                                  "webview executed startup script"}));
}

TEST_F(BootStateTest, FirstFrameCountsFromTheProcessStartWhenKnown) {
  const auto process_start = platform_.clock.steady_now();
  platform_.clock.advance(std::chrono::microseconds(40250));
  BootState state(platform_.clock.steady_now(), process_start);
  platform_.clock.advance(std::chrono::microseconds(372125));
  mark_painted(state, data_);
  mark_painted(state, data_);
  EXPECT_EQ(messages(), (std::vector<std::string>{
                            "webview presented its first frame",
                            "startup: first frame after 412.375ms from process start",
                        }));
}

TEST(BootStageName, UnknownNumbersPrintAsStageZero) {
  EXPECT_EQ(boot_stage_name(0), "setup started");
  EXPECT_EQ(boot_stage_name(4), "setup finished");
  EXPECT_EQ(boot_stage_name(9), "setup started");
}

}  // namespace
}  // namespace quelt::boot_guard
