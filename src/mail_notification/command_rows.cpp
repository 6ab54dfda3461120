/*
 * Builds the command rows for mail notifications. One row answers inline by taking the pending
 * open out of shared state; the others start tasks that show or clear notifications through the
 * given ports.
 */
#include "mail_notification/command_rows.hpp"

#include "mail_notification/notification_argument.hpp"

namespace quelt::mail_notification {

std::vector<commands::CommandRow> command_rows(NotificationPorts ports) {
  using commands::inline_command;
  using commands::params;
  using commands::task;
  namespace param = commands::param;
  // The task handlers take the runtime as their first argument although params() does not list it;
  // the listed parameters follow in the same order.
  return {
      inline_command("take_pending_notification_open",
                     params(param::state<PendingNotificationOpen>()),
                     [](PendingNotificationOpen& pending) { return pending.take(); }),
      task("show_mail_notification",
           params(param::text("title"), param::text("body"), param::optional_text("emailId")),
           [ports](runtime::Runtime& runtime, std::string title, std::string body,
                   std::optional<std::string> email_id) {
             // The coroutine receives the ports by value, so its frame holds its own copy and does
             // not depend on this lambda's capture.
             return show_mail_notification(runtime, ports, std::move(title), std::move(body),
                                           std::move(email_id));
           }),
      task("clear_mail_notifications", params(),
           [ports](runtime::Runtime& runtime) { return clear_mail_notifications(runtime, ports); }),
  };
}

}  // namespace quelt::mail_notification
