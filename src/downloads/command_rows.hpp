#pragma once
// The rows of the download commands.

#include <vector>

#include "commands/command_row.hpp"

namespace quelt::downloads {

std::vector<commands::CommandRow> command_rows();

}  // namespace quelt::downloads
