/*
 * Splits the configured text at spaces and tabs and turns off one web view setting for each exact
 * word it knows.
 */
#include "platform/linux/browser_switches_linux.hpp"

#include <cstdlib>

namespace quelt::platform::linux_adapter {

WebViewSwitches translate_browser_switches(std::string_view switches) {
  WebViewSwitches result;
  while (!switches.empty()) {
    const auto start = switches.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    switches.remove_prefix(start);
    const auto end = switches.find_first_of(" \t");
    // For the last word `end` is npos: substr then takes the whole rest, and the loop must stop
    // below before remove_prefix is given npos.
    const std::string_view word = switches.substr(0, end);
    if (word == "--disable-gpu") {
      result.hardware_acceleration = false;
    } else if (word == "--disk-cache-size=0") {
      result.disk_cache = false;
    }
    if (end == std::string_view::npos) break;
    switches.remove_prefix(end);
  }
  return result;
}

void set_compat_renderer_environment() {
  ::setenv(kCompatRendererVariable, "1", 1);  // NOLINT(concurrency-mt-unsafe): before threads
}

}  // namespace quelt::platform::linux_adapter
