#pragma once
// The shell's handling of one command call from a page: invoke-key check, caller origin,
// access check, admission and dispatch, with the refusal texts the page sees.
//
// Runs on the thread that receives the call from the web view (the main thread). Never holds a
// lock while a handler runs. Every admitted or refused call gets exactly one reply; a call
// without the right invoke key, or from a frame other than the main one, gets none.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/page_call.hpp"
#include "shell/app.hpp"
#include "shell/command_request.hpp"
#include "util/json_read.hpp"

namespace quelt::commands {

// The command by which a page collects data the shell holds for it on a progress channel;
// admitted without a grant.
inline constexpr std::string_view kChannelFetchCommand = "plugin:channel|fetch";
// The failure a keyed call whose name is not text receives.
inline constexpr std::string_view kUnreadableNameText = "invalid command name";

enum class PluginDispatch {
  kHandled,         // the plugin took the request and replies through it
  kNoSuchPlugin,    // no plugin of that group name
  kUnknownCommand,  // the plugin does not know the command
};

// The seam to the shell's built-in command groups, supplied by the web-view adapter. Takes the
// request (moves from it) only when it answers kHandled.
using DispatchPluginCommand = std::function<PluginDispatch(
    std::string_view group, std::string_view command, shell::CommandRequest& request)>;

// JSON arguments at least this long are worth reading off the main thread (a page can send
// hundreds of megabytes, which take seconds to read).
inline constexpr std::size_t kLargeArgumentBytes = std::size_t{1} << 20;

// A call's JSON arguments, read ahead of handle_page_call (on any thread): the value, or none
// when the text is no JSON or nests too deep, and what the text said that the value cannot show.
struct ReadArguments {
  std::optional<nlohmann::json> value;
  json::SourceNotes notes;
};

// Whether handle_page_call would look at `call` at all: it carries `invoke_key` and comes from
// the main frame of its web view.
bool is_keyed_main_frame_call(std::string_view invoke_key, const platform::PageCall& call);

// Reads the JSON argument text of `call` with the nesting bound, and wipes the text. Any
// thread.
ReadArguments read_page_call_arguments(platform::PageCall& call);

// A fresh per-launch invoke key: 32 hexadecimal digits from the system's random source.
std::string generate_invoke_key();

// Handles `call`: drops it unless it carries `invoke_key` and comes from the main frame of its
// web view; otherwise admits or refuses it by the command authority of `app`'s context, with the
// calling frame's address as the caller's origin, and hands an admitted call to the program's
// command handler (own commands) or to `dispatch_plugin_command` ("plugin:" names; none given:
// every group is unknown). Arguments that are no JSON, or nest deeper than
// json::kMaxArgumentDepth, are refused with "invalid command arguments" while they are read.
// Answers false for a dropped call, whose reply function is then released without having been
// called. `read`: the arguments as read_page_call_arguments read them beforehand.
bool handle_page_call(const shell::AppHandle& app, std::string_view invoke_key,
                      platform::PageCall call, const DispatchPluginCommand& dispatch_plugin_command,
                      std::optional<ReadArguments> read = std::nullopt);

}  // namespace quelt::commands
