/*
 * Turns the feature's replies into JSON text by handing them to the command channel's shared
 * writers.
 */
#include "default_mail/default_mail_status.hpp"

namespace quelt::default_mail {

std::string write_default_mail_status_json(const DefaultMailStatus& status) {
  return commands::write_record(status);
}

std::string write_default_mail_outcome_json(DefaultMailOutcome outcome) {
  return commands::write_enum(outcome);
}

}  // namespace quelt::default_mail
