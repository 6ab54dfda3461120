#pragma once
// The rows of the navigation commands: opening an outside link with the system's handler.

#include <vector>

#include "commands/command_row.hpp"
#include "platform/system_opener.hpp"
#include "runtime/runtime.hpp"

namespace quelt::navigation {

// open_external_url as a task: the checks on the worker, the hand-over to the system's handler
// on the blocking pool (it may block while the handler starts). A blocking job that fails
// abnormally answers the runtime's task text. `opener` must outlive the runtime's tasks.
runtime::Task<Status> open_external_url_task(runtime::Runtime& runtime,
                                             platform::SystemOpener& opener, std::string url);

std::vector<commands::CommandRow> command_rows(platform::SystemOpener& opener);

}  // namespace quelt::navigation
