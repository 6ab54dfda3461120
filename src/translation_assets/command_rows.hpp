#pragma once
// The row of the translation-model downloads, over the process's shared HTTP client. The
// client must outlive the command table and the runtime's tasks.

#include <vector>

#include "commands/command_row.hpp"
#include "net/shared_http_client.hpp"

namespace quelt::translation_assets {

std::vector<commands::CommandRow> command_rows(net::SharedHttpClient& http);

}  // namespace quelt::translation_assets
