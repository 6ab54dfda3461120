/*
 * Builds the command table entries of this feature. Pending links are answered inline by draining
 * the shared PendingMailto state, which empties it, while the three default-client commands are
 * task rows that take no parameters.
 */
#include "default_mail/command_rows.hpp"

#include "default_mail/mailto_argument.hpp"

namespace quelt::default_mail {

std::vector<commands::CommandRow> command_rows() {
  using commands::inline_command;
  using commands::not_built;
  using commands::params;
  using commands::task;
  namespace param = commands::param;
  return {
      inline_command("take_pending_mailto", params(param::state<PendingMailto>()),
                     [](PendingMailto& pending) { return pending.take_all(); }),
      task("set_default_mail_app", params(), not_built),
      task("clear_default_mail_app", params(), not_built),
      task("default_mail_app_status", params(), not_built),
  };
}

}  // namespace quelt::default_mail
