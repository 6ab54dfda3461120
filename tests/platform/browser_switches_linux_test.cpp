/*
 * Feeds a table of switch strings to translate_browser_switches and checks both booleans of each
 * result. An empty string leaves both true, and a recognised switch turns one off.
 */
#include "platform/linux/browser_switches_linux.hpp"

#include <gtest/gtest.h>

namespace quelt::platform::linux_adapter {
namespace {

TEST(BrowserSwitches, OnlyExactSwitchesWithAWebKitMeaningCount) {
  struct Case {
    const char* switches;
    bool acceleration;
    bool disk_cache;
  };
  // --disable-gpu-compositing begins with --disable-gpu, so a prefix or substring match would
  // wrongly turn acceleration off in that row.
  const Case cases[] = {
      {"", true, true},
      {"--disable-logging --no-first-run", true, true},
      {"--disk-cache-size=0", true, false},
      {"--disable-gpu", false, true},
      {"--disable-logging --disk-cache-size=0 --disable-gpu --disable-gpu-compositing", false, false},
      {"--disable-gpu-compositing --disable-software-rasterizer", true, true},
      {"--disk-cache-size=10", true, true},
      {"  --disable-gpu  ", false, true},
  };
  for (const auto& c : cases) {
    const auto result = translate_browser_switches(c.switches);
    EXPECT_EQ(result.hardware_acceleration, c.acceleration) << c.switches;
    EXPECT_EQ(result.disk_cache, c.disk_cache) << c.switches;
  }
}

}  // namespace
}  // namespace quelt::platform::linux_adapter
