#pragma once
// The configured browser switches are kept as data; WebKit understands only what they mean.

#include <string_view>

namespace quelt::platform::linux_adapter {

struct WebViewSwitches {
  bool hardware_acceleration = true;  // off for "--disable-gpu"
  bool disk_cache = true;             // off for "--disk-cache-size=0"
};

// Reads the switches that have a WebKit meaning and ignores the rest.
WebViewSwitches translate_browser_switches(std::string_view switches);

}  // namespace quelt::platform::linux_adapter
