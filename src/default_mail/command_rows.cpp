#include "default_mail/command_rows.hpp"

#include "default_mail/default_mail_commands.hpp"
#include "default_mail/mailto_argument.hpp"

namespace quelt::default_mail {

std::vector<commands::CommandRow> command_rows(MailClientPorts ports) {
  using commands::inline_command;
  using commands::params;
  using commands::task;
  namespace param = commands::param;
  return {
      inline_command("take_pending_mailto", params(param::state<PendingMailto>()),
                     [](PendingMailto& pending) { return pending.take_all(); }),
      task("set_default_mail_app", params(),
           [ports](runtime::Runtime& runtime) { return set_default_mail_app(runtime, ports); }),
      task("clear_default_mail_app", params(),
           [ports](runtime::Runtime& runtime) { return clear_default_mail_app(runtime, ports); }),
      task("default_mail_app_status", params(),
           [ports](runtime::Runtime& runtime) { return default_mail_app_status(runtime, ports); }),
  };
}

}  // namespace quelt::default_mail
