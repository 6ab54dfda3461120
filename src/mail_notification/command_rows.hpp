#pragma once
// The rows of the mail-notification commands.

#include <vector>

#include "commands/command_row.hpp"

namespace quelt::mail_notification {

std::vector<commands::CommandRow> command_rows();

}  // namespace quelt::mail_notification
