#pragma once
// The rows of the default-mail commands: the mailto links waiting for the page and the
// registration as the user's mail client.

#include <vector>

#include "commands/command_row.hpp"
#include "default_mail/mail_client.hpp"

namespace quelt::default_mail {

// `ports` must outlive the table.
std::vector<commands::CommandRow> command_rows(MailClientPorts ports);

}  // namespace quelt::default_mail
