/*
 * Turns the blocking mail-client functions into coroutines: each packs its call into a closure,
 * hands that to the runtime's blocking pool and resumes with the result. Setting and clearing pass
 * the result on unchanged, failures included.
 */
#include "default_mail/default_mail_commands.hpp"

namespace quelt::default_mail {

// Each body is bound to a named local before the co_await (see runtime.hpp on g++ 12).

runtime::Task<Result<DefaultMailOutcome>> set_default_mail_app(runtime::Runtime& runtime,
                                                               MailClientPorts ports) {
  // The closure's own copy of the ports holds the identifier string, but the registry, process and
  // opener in it are still references.
  auto body = [ports] { return apply_default_mail_app(ports); };
  auto outcome = co_await runtime.run_blocking(std::move(body));
  co_return outcome;
}

runtime::Task<Result<DefaultMailOutcome>> clear_default_mail_app(runtime::Runtime& runtime,
                                                                 MailClientPorts ports) {
  auto body = [ports] { return release_default_mail_app(ports); };
  auto outcome = co_await runtime.run_blocking(std::move(body));
  co_return outcome;
}

runtime::Task<Result<DefaultMailStatus>> default_mail_app_status(runtime::Runtime& runtime,
                                                                 MailClientPorts ports) {
  auto body = [ports] { return is_default_mail_client(ports.registry); };
  auto is_default = co_await runtime.run_blocking(std::move(body));
  // Empty only when the body did not complete: is_default_mail_client turns its own registry
  // failures into false, which gives supported true and is_default false.
  if (!is_default) {
    co_return DefaultMailStatus{.supported = false, .is_default = false};
  }
  co_return DefaultMailStatus{.supported = true, .is_default = *is_default};
}

}  // namespace quelt::default_mail
