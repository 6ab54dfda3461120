#pragma once
// What the boot guard learns about the web-view engine from the system: its installed version
// and the helper processes that run on this program's web-view profile. Callable from any
// thread; calls may block for up to a few tool time limits and never touch the toolkit.

#include <cstdint>
#include <optional>
#include <string>

#include "util/result.hpp"

namespace quelt::platform {

class SystemTools {
 public:
  virtual ~SystemTools() = default;
  // The installed web-view runtime's version, or nothing when it cannot be found.
  virtual std::optional<std::string> webview_runtime_version() = 0;
  // The number of web-view helper processes of this profile, found before any is stopped;
  // stops each of them when `stop` is set. Nothing when they cannot be enumerated.
  virtual std::optional<std::uint32_t> webview_processes(bool stop) = 0;
  // Arranges for this profile's web-view helpers to be stopped once process `pid` (this one,
  // about to end) is gone. Never waits for that. Fails when it cannot be arranged.
  virtual Status schedule_webview_cleanup(std::uint32_t pid) = 0;
};

}  // namespace quelt::platform
