#pragma once
// The rows of the sync-socket commands.

#include <vector>

#include "commands/command_row.hpp"

namespace quelt::sync_socket {

std::vector<commands::CommandRow> command_rows();

}  // namespace quelt::sync_socket
