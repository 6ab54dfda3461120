#pragma once
// The rows of the sync-socket commands. Production passes no settings (the compiled-in trust,
// the system resolver, the fixed time limits); tests pass their own.

#include <vector>

#include "commands/command_row.hpp"
#include "sync_socket/sync_socket_settings.hpp"

namespace quelt::sync_socket {

std::vector<commands::CommandRow> command_rows(SyncSocketSettings settings = {});

}  // namespace quelt::sync_socket
