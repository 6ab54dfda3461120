#pragma once
// The rows of the launch-at-login commands (launch_at_login_status and set_start_minimized are
// the shell's: they answer from its settings file).

#include <vector>

#include "commands/command_row.hpp"
#include "launch_at_login/launch_at_login.hpp"

namespace quelt::launch_at_login {

// `ports` must outlive the table.
std::vector<commands::CommandRow> command_rows(LaunchAtLoginPorts ports);

}  // namespace quelt::launch_at_login
