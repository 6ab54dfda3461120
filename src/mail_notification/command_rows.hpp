#pragma once
// The rows of the mail-notification commands.

#include <vector>

#include "commands/command_row.hpp"
#include "mail_notification/mail_notifications.hpp"

namespace quelt::mail_notification {

// `ports` name what the notification bodies use; the ports outlive the table and its tasks.
std::vector<commands::CommandRow> command_rows(NotificationPorts ports);

}  // namespace quelt::mail_notification
