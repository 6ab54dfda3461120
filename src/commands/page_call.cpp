/*
 * Takes one page call from raw message to reply in a fixed order: key and frame test, name test,
 * access decision, argument reading, then dispatch. Refusing before the arguments are read means a
 * page without access costs no JSON parse here. The reply function is moved into a shared channel
 * with two ends, one travelling in the request and one kept here, so a handler that declines still
 * leaves a way to answer. The call is owned by value, and the name used throughout points into it.
 */
#include "commands/page_call.hpp"

#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "context/command_authority.hpp"
#include "util/json_read.hpp"
#include "util/json_write.hpp"
#include "util/utf8.hpp"
#include "util/wipe.hpp"

namespace quelt::commands {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

// The text may embed a name the page chose, so it is decoded lossily before being quoted as a JSON
// string.
shell::CommandReply refusal(std::string_view text) {
  return {false, json::string(utf8::decode_lossy(text)), false};
}

std::string not_allowed(std::string_view name) {
  return "Command " + std::string(name) + " not allowed by ACL";
}

std::string not_found(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

// An empty expected key matches nothing, so an unset key cannot be met by a call that carries
// none. Sizes are compared first because CRYPTO_memcmp takes one length for both buffers; its time
// does not depend on where they differ.
bool same_key(std::string_view expected, std::string_view given) {
  return !expected.empty() && expected.size() == given.size() &&
         CRYPTO_memcmp(expected.data(), given.data(), expected.size()) == 0;
}

}  // namespace

std::string generate_invoke_key() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    std::abort();  // no random source: a guessable key would open the command channel
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string key;
  for (unsigned char byte : bytes) {
    // High half first: byte 0xA7 becomes "a7", so 16 bytes give 32 digits.
    key += kDigits[byte >> 4U];
    key += kDigits[byte & 0x0FU];
  }
  return key;
}

bool is_keyed_main_frame_call(std::string_view invoke_key, const platform::PageCall& call) {
  return same_key(invoke_key, call.invoke_key) && call.main_frame;
}

ReadArguments read_page_call_arguments(platform::PageCall& call) {
  // Bounded while it is read: nothing later walks a value deeper than the bound.
  ReadArguments read;
  read.value = json::parse_bounded(call.json_args, json::kMaxArgumentDepth, &read.notes);
  // Must follow the parse, which needs the text. A call can therefore be read once; a result read
  // ahead has to be passed on as `read`.
  wipe(call.json_args);
  return read;
}

bool handle_page_call(const shell::AppHandle& app, std::string_view invoke_key,
                      platform::PageCall call, const DispatchPluginCommand& dispatch_plugin_command,
                      std::optional<ReadArguments> read) {
  if (!is_keyed_main_frame_call(invoke_key, call)) {
    return false;  // dropped: no handler runs, nothing goes back to the page
  }
  // Answered through call.reply directly, since the reply channel is built further down.
  if (call.unreadable_name) {
    auto answer = refusal(kUnreadableNameText);
    call.reply(answer.ok, std::move(answer.body), answer.raw_bytes);
    return true;
  }

  const std::string& name = call.command;
  const context::CallerOrigin origin = context::classify_caller(call.page_url);
  const context::CommandAuthority& authority = app->context().authority;
  auto grants =
      authority.resolve_command_access(name, call.window_label, call.webview_label, origin);
  const bool own_command = !name.starts_with(kPluginPrefix);

  // One call, two ends: the handler that takes the request, and the refusal sent when it
  // declines; whichever answers first is the reply.
  const shell::ReplyChannel reply([deliver = std::move(call.reply)](shell::CommandReply answer) {
    deliver(answer.ok, std::move(answer.body), answer.raw_bytes);
  });
  // Three ways in: an own command from a local page while no app manifest exists, the channel
  // fetch command, or a resolved grant. With a manifest present, even a local page needs a grant
  // for own commands.
  const bool admitted = (own_command && origin.kind == context::CallerOrigin::Kind::kLocal &&
                         !authority.has_app_manifest()) ||
                        name == kChannelFetchCommand || grants.has_value();
  if (!admitted) {
    reply.send(refusal(not_allowed(name)));
    return true;
  }

  shell::CommandRequest request;
  request.name = name;
  // Raw bytes bypass JSON altogether: `read` is ignored and the notes keep their default.
  if (call.bytes) {
    request.args = std::move(*call.bytes);
  } else {
    ReadArguments args = read ? std::move(*read) : read_page_call_arguments(call);
    if (!args.value) {
      reply.send(refusal("invalid command arguments"));
      return true;
    }
    request.args = std::move(*args.value);
    request.arg_notes = std::move(args.notes);
  }
  request.caller.window = app->window(call.window_label);
  request.caller.window_label = call.window_label;
  request.caller.webview_label = call.webview_label;
  request.caller.page_url = call.page_url;
  request.app = app;
  request.reply = reply.share();
  // May be empty, for a command admitted without a grant.
  request.access = std::move(grants);

  if (own_command) {
    // The request is gone after this move, but `name` belongs to `call` and `reply` is the kept
    // end, so both still serve the refusal.
    if (!app->handle_command(std::move(request))) {
      reply.send(refusal(not_found(name)));
    }
    return true;
  }

  const std::string_view rest = std::string_view(name).substr(kPluginPrefix.size());
  // "plugin:channel|fetch" gives group "channel" and command "fetch". Text after a second bar is
  // dropped, and without a bar the whole rest is the group and the command stays empty.
  const auto bar = rest.find('|');
  const std::string_view group = rest.substr(0, bar);
  std::string_view command;
  if (bar != std::string_view::npos) {
    command = rest.substr(bar + 1);
    command = command.substr(0, command.find('|'));
  }
  // Calling an empty std::function would throw, hence the test first.
  const PluginDispatch outcome = dispatch_plugin_command
                                     ? dispatch_plugin_command(group, command, request)
                                     : PluginDispatch::kNoSuchPlugin;
  switch (outcome) {
    case PluginDispatch::kHandled:
      break;
    case PluginDispatch::kNoSuchPlugin:
      reply.send(refusal("plugin " + std::string(group) + " not found"));
      break;
    case PluginDispatch::kUnknownCommand:
      reply.send(refusal(not_found(command)));
      break;
  }
  return true;
}

}  // namespace quelt::commands
