#pragma once
// The shell's built-in command groups that the page uses and this platform serves:
//   event  listen, unlisten, emit, emit_to  (subscriptions live in the page's bridge script;
//          emitting goes to the pages of the application's own origin)
//   shell  open                             (links matching the open scope, with the system
//                                            handler, off the main thread)
//   clipboard-manager  write_text
//   deep-link          get_current           (the link a later launch handed over, if any)
//   process            restart
//   notification       is_permission_granted, request_permission (granted when a
//                      notification server can be reached), notify (a plain notification;
//                      off the main thread)
// Every other group is "not found". Runs on the main thread, like every page call.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "commands/page_call.hpp"
#include "shell/command_request.hpp"
#include "util/result.hpp"

namespace quelt::app {

struct BuiltinServices {
  // Runs work that may block (the system opener) away from the main thread; empty: inline.
  std::function<void(std::function<void()>)> run_blocking;
  // The deep link most recently handed over by a later launch.
  std::function<std::optional<std::string>()> current_deep_link;
  // Ends the program and starts it again; does not return.
  std::function<void()> restart;
  // Whether notifications are permitted, and showing a plain one (title, body). Both may
  // block: they run through run_blocking. Empty: the notification group is not served.
  std::function<bool()> notification_permission;
  std::function<Status(std::string title, std::string body)> show_notification;
};

class BuiltinCommands {
 public:
  explicit BuiltinCommands(BuiltinServices services) : services_(std::move(services)) {}

  // Takes `request` (and replies through it) only when it answers kHandled.
  commands::PluginDispatch dispatch(std::string_view group, std::string_view command,
                                   shell::CommandRequest& request) const;

 private:
  commands::PluginDispatch notification_command(std::string_view command,
                                                shell::CommandRequest& request) const;
  void run_blocking(std::function<void()> work) const;

  BuiltinServices services_;
};

// Event names the page may listen to or emit: letters, digits, "-", "/", ":" and "_".
bool is_valid_event_name(std::string_view name);

}  // namespace quelt::app
