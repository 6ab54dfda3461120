#pragma once
// The rows of the device commands: the cryptographic commands and device key protection.

#include <memory>
#include <vector>

#include "commands/command_row.hpp"
#include "device/storage/device_context.hpp"
#include "platform/computer_name.hpp"
#include "runtime/ordered_queue.hpp"

namespace quelt::device {

// `device` (the store, the data folder, the random source) and `computer` must outlive the rows.
// With `store_queue`, the device commands run on it in the order of the calls, away from the
// main thread; without, on the main thread.
std::vector<commands::CommandRow> command_rows(
    DeviceContext& device, platform::ComputerName& computer,
    std::shared_ptr<runtime::OrderedQueue> store_queue = nullptr);

}  // namespace quelt::device
