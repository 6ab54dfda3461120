#pragma once
// The rows of the default-mail commands: the mailto links waiting for the page and the
// registration as the user's mail client.

#include <vector>

#include "commands/command_row.hpp"

namespace quelt::default_mail {

std::vector<commands::CommandRow> command_rows();

}  // namespace quelt::default_mail
