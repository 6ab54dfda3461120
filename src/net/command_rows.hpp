#pragma once
// The row of the HTTPS request bridge, over the process's shared HTTP client. The client must
// outlive the command table and the runtime's tasks (the composition root owns all three).
// The translation downloads' row is translation_assets::command_rows.

#include <vector>

#include "commands/command_row.hpp"
#include "net/shared_http_client.hpp"

namespace quelt::net {

std::vector<commands::CommandRow> command_rows(SharedHttpClient& http);

}  // namespace quelt::net
