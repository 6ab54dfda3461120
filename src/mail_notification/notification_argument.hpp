#pragma once
// Notification activation URLs ("quelt://notification/open?id=...") on the command line, and
// the one e-mail id that waits for the web UI.

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process_env.hpp"
#include "shell/app.hpp"
#include "util/guarded.hpp"

namespace quelt::mail_notification {

struct NotificationArgument {
  enum class Kind { kNotNotification, kWithoutId, kWithId };
  Kind kind = Kind::kNotNotification;
  std::string email_id;  // kWithId only
};

// 1 to 128 ASCII letters, digits, "-" or "_"; a copy of the text, else nothing.
std::optional<std::string> validate_email_id(std::string_view text);
NotificationArgument parse_notification_argument(std::string_view argument);
// The first recognised argument among args[1..] decides; args[0] is never examined.
NotificationArgument find_notification_argument(const std::vector<platform::OsString>& args);

struct PendingNotificationOpen {
  Guarded<std::optional<std::string>> email_id;
  // Whether the page has asked for the waiting id since start-up or since the shell last
  // reloaded it. A page that has not asked yet is still starting and will ask on its own.
  std::atomic<bool> page_asked{false};

  // Replaces any waiting id. A poisoned lock loses the id.
  void store(std::string id);
  // Takes the waiting id; nothing when none waits or the lock is poisoned. Either way the page
  // has asked.
  std::optional<std::string> take();
};

inline constexpr std::string_view kNotificationActivatedEvent = "quelt://notification-activated";

// A later launch carried a notification URL: with an id (`found` of kind kWithId) stores it in
// PendingNotificationOpen, replacing any earlier one, and, when the main window was visible,
// tells the page with a broadcast event (null payload; an emit failure is ignored). Without an
// id it does nothing at all. Main thread.
void deliver_notification_open(shell::App& app, const NotificationArgument& found,
                               bool window_visible);

}  // namespace quelt::mail_notification
