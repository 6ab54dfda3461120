#pragma once
// The replies of the default-mail-client commands.

#include <cstdint>
#include <string>

namespace quelt::default_mail {

// What set_default_mail_app and clear_default_mail_app leave for the user to do.
enum class DefaultMailOutcome : std::uint8_t {
  kApplied,            // the choice already is what was asked for
  kNeedsConfirmation,  // the default-apps settings were opened for the user to decide
};

struct DefaultMailStatus {
  bool supported = true;  // whether choosing the default mail client is possible here
  bool is_default = false;
};

// {"supported":…,"is_default":…}
std::string write_default_mail_status_json(const DefaultMailStatus& status);
// "applied" or "needs_confirmation", as a JSON string.
std::string write_default_mail_outcome_json(DefaultMailOutcome outcome);

}  // namespace quelt::default_mail
