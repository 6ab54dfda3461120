#pragma once
// The replies of the default-mail-client commands. The records are the command channel's own
// reply records; this feature fills them.

#include <string>

#include "commands/replies.hpp"

namespace quelt::default_mail {

// What set_default_mail_app and clear_default_mail_app leave for the user to do: kApplied
// (the choice already is what was asked for) or kNeedsConfirmation (the default-apps settings
// were opened for the user to decide).
using DefaultMailOutcome = commands::DefaultMailOutcome;
// Whether choosing the default mail client is possible here, and whether the program is it.
using DefaultMailStatus = commands::DefaultMailStatus;

// {"supported":…,"is_default":…}
std::string write_default_mail_status_json(const DefaultMailStatus& status);
// "applied" or "needs_confirmation", as a JSON string.
std::string write_default_mail_outcome_json(DefaultMailOutcome outcome);

}  // namespace quelt::default_mail
