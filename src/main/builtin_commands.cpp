/*
 * Answers the page's calls to the built-in groups. dispatch picks the group and reports whether
 * the command was handled, is unknown within its group, or belongs to no group available here.
 * kHandled also covers refused arguments and work still running, because the reply then goes out
 * through the request's channel and the caller must not send another. Work that may block goes
 * through run_blocking with everything it needs moved or copied into the closure.
 */
#include "main/builtin_commands.hpp"

#include <string>

#include <nlohmann/json.hpp>

#include "commands/command_texts.hpp"
#include "commands/params.hpp"
#include "commands/replies.hpp"
#include "context/context.hpp"
#include "context/open_scope.hpp"
#include "shell/app.hpp"
#include "util/json_write.hpp"

namespace quelt::app {
namespace {

using commands::PluginDispatch;

shell::CommandReply failure(std::string_view text) { return {false, json::string(text), false}; }
shell::CommandReply null_reply() { return {true, "null", false}; }

// A string argument of a built-in command, read like the program's own commands (the same
// texts, naming the command without its group); a refusal is sent to the page.
std::optional<std::string> string_argument(shell::CommandRequest& request, std::string_view command,
                                           std::string_view key) {
  // When this yields nothing, the refusal has already been sent, so callers return kHandled
  // without replying again.
  auto value = commands::read_string(request.args, command, key, &request.arg_notes);
  if (!value) {
    request.reply.send(failure(value.error().text));
    return std::nullopt;
  }
  return std::move(*value);
}

// Gives the payload as JSON text, and "null" when the arguments are not a JSON object or have no
// such member. The replace handler puts U+FFFD in place of ill-formed UTF-8, on which dump would
// otherwise throw.
std::string payload_of(const shell::CommandRequest& request) {
  const auto* args = std::get_if<nlohmann::json>(&request.args);
  if (args != nullptr && args->is_object()) {
    if (auto found = args->find("payload"); found != args->end()) {
      return found->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
  }
  return "null";
}

PluginDispatch event_command(std::string_view command, shell::CommandRequest& request) {
  if (command == "listen" || command == "unlisten") {
    auto event = string_argument(request, command, "event");
    if (!event) return PluginDispatch::kHandled;
    if (!is_valid_event_name(*event)) {
      request.reply.send(failure("invalid event name"));
      return PluginDispatch::kHandled;
    }
    // The two commands name their number differently. A listen with handler 7 answers 7, the id
    // that a later unlisten sends as "eventId"; nothing is recorded here.
    const std::string_view id_key = command == "listen" ? "handler" : "eventId";
    auto id = commands::read_u64(request.args, command, id_key, &request.arg_notes);
    if (!id) {
      request.reply.send(failure(id.error().text));
      return PluginDispatch::kHandled;
    }
    // The page's bridge keeps the listeners; listen answers the listener's id.
    request.reply.send(command == "listen"
                           ? shell::CommandReply{true, commands::write_id(*id), false}
                           : null_reply());
    return PluginDispatch::kHandled;
  }
  if (command == "emit" || command == "emit_to") {
    // Stays empty for emit, which reads no target. emit_to reads the target before the event name,
    // so when both are missing the refusal is about the target.
    std::string target;
    if (command == "emit_to") {
      auto label = string_argument(request, command, "target");
      if (!label) return PluginDispatch::kHandled;
      target = *label;
    }
    auto event = string_argument(request, command, "event");
    if (!event) return PluginDispatch::kHandled;
    if (!is_valid_event_name(*event)) {
      request.reply.send(failure("invalid event name"));
      return PluginDispatch::kHandled;
    }
    auto sent = request.app->platform().shell.emit(*event, payload_of(request), target);
    request.reply.send(sent ? null_reply() : failure(sent.error().text));
    return PluginDispatch::kHandled;
  }
  return PluginDispatch::kUnknownCommand;
}

// The members of `options` that a plain notification shows; anything else is ignored.
std::string option_text(const nlohmann::json& options, const char* key) {
  // A missing member and one that is not a string both give an empty text, so neither refuses the
  // notification. `options` must be an object, which the caller has checked.
  auto found = options.find(key);
  return found != options.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

// Without a blocking pool the work runs right here, before the call returns. Callers have to be
// correct both ways: the reply may go out before or after dispatch has returned.
void BuiltinCommands::run_blocking(std::function<void()> work) const {
  if (services_.run_blocking) {
    services_.run_blocking(std::move(work));
  } else {
    work();
  }
}

PluginDispatch BuiltinCommands::notification_command(std::string_view command,
                                                     shell::CommandRequest& request) const {
  const bool permission = command == "is_permission_granted";
  if (permission || command == "request_permission") {
    // std::function needs a copyable closure, so the channel moves into a shared pointer. From
    // here on `request.reply` is spent and only the closure may answer.
    auto reply = std::make_shared<shell::ReplyChannel>(std::move(request.reply));
    auto granted = services_.notification_permission;
    run_blocking([reply, granted, permission] {
      const bool ok = granted();
      // Both commands ask the same function and differ only in the reply: a JSON boolean for
      // is_permission_granted, a JSON string, quotes included, for request_permission. No prompt
      // is shown here.
      std::string body =
          permission ? (ok ? "true" : "false") : (ok ? R"("granted")" : R"("denied")");
      reply->send({true, std::move(body), false});
    });
    return PluginDispatch::kHandled;
  }
  if (command == "notify") {
    const auto* args = std::get_if<nlohmann::json>(&request.args);
    // Stays null when the arguments are not a JSON object or lack the key, which is reported as a
    // missing key; a value of another type is reported as an invalid type.
    const nlohmann::json* options = nullptr;
    if (args != nullptr && args->is_object()) {
      if (auto found = args->find("options"); found != args->end()) options = &*found;
    }
    if (options == nullptr || !options->is_object()) {
      const std::string detail = options == nullptr
                                     ? commands::text::missing_key(command, "options")
                                     : commands::text::invalid_type(*options, "a map");
      request.reply.send(failure(commands::text::invalid_args(command, "options", detail)));
      return PluginDispatch::kHandled;
    }
    auto reply = std::make_shared<shell::ReplyChannel>(std::move(request.reply));
    auto show = services_.show_notification;
    // The texts are copied out now because `options` points into the request's arguments, which
    // may be gone when the work runs.
    run_blocking([reply, show, title = option_text(*options, "title"),
                  body = option_text(*options, "body")]() mutable {
      auto shown = show(std::move(title), std::move(body));
      reply->send(shown ? null_reply() : failure(shown.error().text));
    });
    return PluginDispatch::kHandled;
  }
  return PluginDispatch::kUnknownCommand;
}

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

PluginDispatch BuiltinCommands::dispatch(std::string_view group, std::string_view command,
                                         shell::CommandRequest& request) const {
  if (group == "event") {
    return event_command(command, request);
  }
  if (group == "shell") {
    if (command != "open") {
      return PluginDispatch::kUnknownCommand;
    }
    auto path = string_argument(request, command, "path");
    if (!path) return PluginDispatch::kHandled;
    // The scope is checked before anything is queued, so a refused link does not reach the opener.
    if (!context::matches_open_scope(*path)) {
      request.reply.send(failure("the link is outside the open scope"));
      return PluginDispatch::kHandled;
    }
    auto app = request.app;
    auto reply = std::make_shared<shell::ReplyChannel>(std::move(request.reply));
    run_blocking([app, target = *path, reply] {
      auto opened = app->platform().opener.open_url(target);
      reply->send(opened ? null_reply() : failure(opened.error().text));
    });
    return PluginDispatch::kHandled;
  }
  if (group == "clipboard-manager") {
    if (command != "write_text") {
      return PluginDispatch::kUnknownCommand;
    }
    auto text = string_argument(request, command, "text");
    if (!text) return PluginDispatch::kHandled;
    // Runs on the calling thread, unlike the opener and the notifications.
    auto written = request.app->platform().clipboard.write_text(*text);
    request.reply.send(written ? null_reply() : failure(written.error().text));
    return PluginDispatch::kHandled;
  }
  // The service is part of the condition: without it the group falls through to kNoSuchPlugin, as
  // if it did not exist. The notification and process groups work the same way.
  if (group == "deep-link" && services_.current_deep_link) {
    if (command != "get_current") {
      return PluginDispatch::kUnknownCommand;
    }
    auto link = services_.current_deep_link();
    std::string body = "null";
    if (link) {
      // The link is wrapped in a list of one; when there is none, the reply is null and not an
      // empty list.
      body = "[" + json::string(*link) + "]";
    }
    request.reply.send({true, body, false});
    return PluginDispatch::kHandled;
  }
  if (group == "notification" && services_.notification_permission && services_.show_notification) {
    return notification_command(command, request);
  }
  if (group == "process" && services_.restart) {
    if (command != "restart") {
      return PluginDispatch::kUnknownCommand;
    }
    // No reply is sent from here, though the command counts as handled.
    services_.restart();
    return PluginDispatch::kHandled;
  }
  return PluginDispatch::kNoSuchPlugin;
}

}  // namespace quelt::app
