#pragma once
// The rows of the device commands: the cryptographic commands and device key protection.

#include <vector>

#include "commands/command_row.hpp"

namespace quelt::device {

std::vector<commands::CommandRow> command_rows();

}  // namespace quelt::device
