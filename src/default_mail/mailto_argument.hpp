#pragma once
// Mailto links handed to the program on its command line, and the queue that keeps them until
// the web UI takes them.

#include <atomic>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process_env.hpp"
#include "shell/app.hpp"
#include "util/guarded.hpp"

namespace quelt::default_mail {

inline constexpr std::size_t kMaxPendingMailto = 8;

// The trimmed link when `argument` is a mailto link the program accepts, else nothing.
std::optional<std::string> parse_mailto_argument(std::string_view argument);

// The first accepted link among args[1..]; args[0], the program path, is never examined.
std::optional<std::string> find_mailto_argument(const std::vector<platform::OsString>& args);

struct PendingMailto {
  Guarded<std::deque<std::string>> links;
  // Whether the page has asked for the waiting links since start-up or since the shell last
  // reloaded it. A page that has not asked yet is still starting and will ask on its own.
  std::atomic<bool> page_asked{false};

  // Appends a link, dropping the oldest beyond the limit. A poisoned lock loses the link.
  void push(std::string link);
  // Takes every waiting link, oldest first; empty when the lock is poisoned. Either way the
  // page has asked.
  std::vector<std::string> take_all();
};

inline constexpr std::string_view kMailtoActivatedEvent = "quelt://mailto-activated";

// A later launch brought `link` (already accepted by parse_mailto_argument): queues it in
// PendingMailto and, when the main window was visible, tells the page with a broadcast event
// (null payload; an emit failure is ignored). A hidden window's page is reloaded by the caller
// instead. Main thread.
void deliver_mailto(shell::App& app, std::string link, bool window_visible);

}  // namespace quelt::default_mail
