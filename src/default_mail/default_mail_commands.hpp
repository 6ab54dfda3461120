#pragma once
// The bodies of the three default-mail-client commands. Each runs its registry and desktop work
// on the runtime's blocking pool and waits for it without holding a lock.
//
// Started on a worker thread of the runtime; the ports must outlive the tasks.

#include "default_mail/default_mail_status.hpp"
#include "default_mail/mail_client.hpp"
#include "runtime/runtime.hpp"
#include "util/result.hpp"

namespace quelt::default_mail {

// apply_default_mail_app; its failure text, or the runtime's text for a body that failed.
runtime::Task<Result<DefaultMailOutcome>> set_default_mail_app(runtime::Runtime& runtime,
                                                               MailClientPorts ports);
// release_default_mail_app; its failure text, or the runtime's text for a body that failed.
runtime::Task<Result<DefaultMailOutcome>> clear_default_mail_app(runtime::Runtime& runtime,
                                                                 MailClientPorts ports);
// Never fails: a body that does not complete answers `supported` false and `is_default` false.
runtime::Task<Result<DefaultMailStatus>> default_mail_app_status(runtime::Runtime& runtime,
                                                                 MailClientPorts ports);

}  // namespace quelt::default_mail
