#pragma once
// The web process behind the main window can end at any time (a crash, the system's memory
// limit, a kill from outside). The page then neither runs nor calls, while the window keeps
// showing its last frame. WebProcessRestarts bounds how often the page is loaded again in a
// fresh web process; past that bound the user is told and the program closes, instead of
// leaving a window that looks like the working app.
//
// Main thread only.

#include <chrono>
#include <deque>
#include <string>
#include <string_view>

#include "boot_guard/recovery.hpp"

namespace quelt::boot_guard {

// The dialog text after the web process kept ending; `reason` is the last end's.
std::string web_process_failure_message(const RecoveryTexts& texts, std::string_view reason,
                                        std::string_view boot_log);

class WebProcessRestarts {
 public:
  // At most `reloads` reloads within any `period`.
  explicit WebProcessRestarts(std::size_t reloads = 3,
                              std::chrono::steady_clock::duration period = std::chrono::minutes(1))
      : limit_(reloads), period_(period) {}

  // One end of the web process at `now`: true when the page may be loaded again (counted as a
  // reload), false once the bound is reached; after that, always false.
  bool may_reload(std::chrono::steady_clock::time_point now);

 private:
  std::size_t limit_;
  std::chrono::steady_clock::duration period_;
  std::deque<std::chrono::steady_clock::time_point> reloads_;
  bool given_up_ = false;
};

}  // namespace quelt::boot_guard
