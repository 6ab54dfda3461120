#pragma once
// The command bodies this build has, gathered in one place: the composition root builds the
// command table with available_command_bodies(), and a feature that lands adds its one line
// in available_bodies.cpp. Every seam left empty answers "<command> is not available in this
// build". Bodies that need more than the application handle are wired by the composition root
// (set_launch_at_login).

#include "main/commands/command_bodies.hpp"

namespace quelt::commands {

CommandBodies available_command_bodies();

// open_external_url as a task: the checks on the worker, the hand-over to the system's
// handler on the blocking pool (it may block while the handler starts). A blocking job that
// fails abnormally answers the runtime's task text.
runtime::Task<Status> open_external_url_task(runtime::Runtime& runtime, shell::AppHandle app,
                                             std::string url);

}  // namespace quelt::commands
