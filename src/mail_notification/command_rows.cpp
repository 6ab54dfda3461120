#include "mail_notification/command_rows.hpp"

#include "mail_notification/notification_argument.hpp"

namespace quelt::mail_notification {

std::vector<commands::CommandRow> command_rows() {
  using commands::inline_command;
  using commands::not_built;
  using commands::params;
  using commands::task;
  namespace param = commands::param;
  return {
      inline_command("take_pending_notification_open",
                     params(param::state<PendingNotificationOpen>()),
                     [](PendingNotificationOpen& pending) { return pending.take(); }),
      task("show_mail_notification",
           params(param::text("title"), param::text("body"), param::optional_text("emailId")),
           not_built),
      task("clear_mail_notifications", params(), not_built),
  };
}

}  // namespace quelt::mail_notification
