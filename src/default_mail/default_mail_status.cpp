#include "default_mail/default_mail_status.hpp"

#include "util/json_write.hpp"

namespace quelt::default_mail {

std::string write_default_mail_status_json(const DefaultMailStatus& status) {
  return json::JsonObject{}
      .field("supported", status.supported)
      .field("is_default", status.is_default)
      .finish();
}

std::string write_default_mail_outcome_json(DefaultMailOutcome outcome) {
  return json::string(outcome == DefaultMailOutcome::kApplied ? "applied" : "needs_confirmation");
}

}  // namespace quelt::default_mail
