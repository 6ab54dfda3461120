#pragma once
// Notification activation URLs ("quelt://notification/open?id=...") on the command line, and
// the one e-mail id that waits for the web UI.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process_env.hpp"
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

  // Replaces any waiting id. A poisoned lock loses the id.
  void store(std::string id);
  // Takes the waiting id; nothing when none waits or the lock is poisoned.
  std::optional<std::string> take();
};

}  // namespace quelt::mail_notification
