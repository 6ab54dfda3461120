#pragma once
// The rows of the device commands: the cryptographic commands and device key protection.

#include <vector>

#include "commands/command_row.hpp"
#include "device/storage/device_context.hpp"
#include "platform/computer_name.hpp"

namespace quelt::device {

// `device` (the store, the data folder, the random source) and `computer` must outlive the rows.
std::vector<commands::CommandRow> command_rows(DeviceContext& device,
                                               platform::ComputerName& computer);

}  // namespace quelt::device
