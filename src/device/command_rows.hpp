#pragma once
// The rows of the device commands: the cryptographic commands and device key protection.

#include <vector>

#include "commands/command_row.hpp"
#include "device/storage/device_context.hpp"

namespace quelt::device {

// `device` (the store, the data folder, the random source) must outlive the rows.
std::vector<commands::CommandRow> command_rows(DeviceContext& device);

}  // namespace quelt::device
