#pragma once
// The shell's built-in command groups that the page uses and this platform serves:
//   event  listen, unlisten, emit, emit_to  (subscriptions live in the page's bridge script;
//          emitting goes to the pages of the application's own origin)
//   shell  open                             (links matching the open scope, with the system
//                                            handler, off the main thread)
// Every other group is "not found". Runs on the main thread, like every page call.

#include <functional>
#include <string_view>

#include "context/page_call.hpp"
#include "shell/command_request.hpp"

namespace quelt::app {

class BuiltinCommands {
 public:
  // `run_blocking` runs work that may block (the system opener) away from the main thread.
  explicit BuiltinCommands(std::function<void(std::function<void()>)> run_blocking)
      : run_blocking_(std::move(run_blocking)) {}

  // Takes `request` (and replies through it) only when it answers kHandled.
  context::PluginDispatch dispatch(std::string_view group, std::string_view command,
                                   shell::CommandRequest& request) const;

 private:
  std::function<void(std::function<void()>)> run_blocking_;
};

// Event names the page may listen to or emit: letters, digits, "-", "/", ":" and "_".
bool is_valid_event_name(std::string_view name);

}  // namespace quelt::app
