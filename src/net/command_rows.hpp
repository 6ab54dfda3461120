#pragma once
// The rows of the service-connection commands: the HTTPS request bridge and translation-model
// downloads.

#include <vector>

#include "commands/command_row.hpp"

namespace quelt::net {

std::vector<commands::CommandRow> command_rows();

}  // namespace quelt::net
