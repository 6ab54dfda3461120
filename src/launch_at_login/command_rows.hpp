#pragma once
// The rows of the launch-at-login commands (launch_at_login_status and set_start_minimized are
// the shell's: they answer from its settings file).

#include <vector>

#include "commands/command_row.hpp"

namespace quelt::launch_at_login {

std::vector<commands::CommandRow> command_rows();

}  // namespace quelt::launch_at_login
