#pragma once
// The shell's handling of one command call from a page: invoke-key check, caller origin,
// access check, admission and dispatch, with the refusal texts the page sees.
//
// Runs on the thread that receives the call from the web view (the main thread). Never holds a
// lock while a handler runs. Every admitted or refused call gets exactly one reply; a call
// without the right invoke key, or from a frame other than the main one, gets none.

#include <functional>
#include <string>
#include <string_view>

#include "platform/page_call.hpp"
#include "shell/app.hpp"
#include "shell/command_request.hpp"

namespace quelt::commands {

// The command by which a page collects data the shell holds for it on a progress channel;
// admitted without a grant.
inline constexpr std::string_view kChannelFetchCommand = "plugin:channel|fetch";

enum class PluginDispatch {
  kHandled,         // the plugin took the request and replies through it
  kNoSuchPlugin,    // no plugin of that group name
  kUnknownCommand,  // the plugin does not know the command
};

// The seam to the shell's built-in command groups, supplied by the web-view adapter. Takes the
// request (moves from it) only when it answers kHandled.
using DispatchPluginCommand = std::function<PluginDispatch(
    std::string_view group, std::string_view command, shell::CommandRequest& request)>;

// A fresh per-launch invoke key: 32 hexadecimal digits from the system's random source.
std::string generate_invoke_key();

// Handles `call`: drops it unless it carries `invoke_key` and comes from the main frame of its
// web view; otherwise admits or refuses it by the command authority of `app`'s context, with the
// calling frame's address as the caller's origin, and hands an admitted call to the program's
// command handler (own commands) or to `dispatch_plugin_command` ("plugin:" names; none given:
// every group is unknown). Arguments that are no JSON, or nest deeper than
// json::kMaxArgumentDepth, are refused with "invalid command arguments" while they are read.
// Answers false for a dropped call, whose reply function is then released without having been
// called.
bool handle_page_call(const shell::AppHandle& app, std::string_view invoke_key,
                      platform::PageCall call,
                      const DispatchPluginCommand& dispatch_plugin_command);

}  // namespace quelt::commands
