#include "main/builtin_commands.hpp"

#include <regex>
#include <string>

#include <nlohmann/json.hpp>

#include "context/context.hpp"
#include "shell/app.hpp"
#include "util/json_write.hpp"

namespace quelt::app {
namespace {

using context::PluginDispatch;

shell::CommandReply failure(std::string_view text) { return {false, json::string(text), false}; }
shell::CommandReply null_reply() { return {true, "null", false}; }

// The argument `key` of a built-in command, or the standard refusal sent to the page.
const nlohmann::json* argument(shell::CommandRequest& request, std::string_view command,
                               const std::string& key) {
  const auto* args = std::get_if<nlohmann::json>(&request.args);
  if (args != nullptr && args->is_object()) {
    if (auto found = args->find(key); found != args->end()) {
      return &*found;
    }
  }
  const std::string name(command);
  request.reply.send(failure("invalid args `" + key + "` for command `" + name + "`: command " + name +
                             " missing required key " + key));
  return nullptr;
}

std::optional<std::string> string_argument(shell::CommandRequest& request, std::string_view command,
                                           const std::string& key) {
  const auto* value = argument(request, command, key);
  if (value == nullptr) {
    return std::nullopt;
  }
  if (!value->is_string()) {
    const std::string name(command);
    request.reply.send(failure("invalid args `" + key + "` for command `" + name +
                               "`: invalid type: " + std::string(value->type_name()) +
                               ", expected a string"));
    return std::nullopt;
  }
  return value->get<std::string>();
}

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
    const std::string id_key = command == "listen" ? "handler" : "eventId";
    const auto* id = argument(request, command, id_key);
    if (id == nullptr) return PluginDispatch::kHandled;
    if (!id->is_number_integer() || id->get<std::int64_t>() < 0) {
      request.reply.send(failure("invalid args `" + id_key + "` for command `" + std::string(command) +
                                 "`: expected an unsigned integer"));
      return PluginDispatch::kHandled;
    }
    // The page's bridge keeps the listeners; listen answers the listener's id.
    request.reply.send(command == "listen" ? shell::CommandReply{true, id->dump(), false} : null_reply());
    return PluginDispatch::kHandled;
  }
  if (command == "emit" || command == "emit_to") {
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
  auto found = options.find(key);
  return found != options.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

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
    auto reply = std::make_shared<shell::ReplyChannel>(std::move(request.reply));
    auto granted = services_.notification_permission;
    run_blocking([reply, granted, permission] {
      const bool ok = granted();
      std::string body =
          permission ? (ok ? "true" : "false") : (ok ? R"("granted")" : R"("denied")");
      reply->send({true, std::move(body), false});
    });
    return PluginDispatch::kHandled;
  }
  if (command == "notify") {
    const auto* options = argument(request, command, "options");
    if (options == nullptr) return PluginDispatch::kHandled;
    if (!options->is_object()) {
      request.reply.send(failure("invalid args `options` for command `notify`: invalid type: " +
                                 std::string(options->type_name()) + ", expected a map"));
      return PluginDispatch::kHandled;
    }
    auto reply = std::make_shared<shell::ReplyChannel>(std::move(request.reply));
    auto show = services_.show_notification;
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
    static const std::regex scope(std::string(context::kShellOpenScope), std::regex::ECMAScript);
    if (!std::regex_match(*path, scope)) {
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
    auto written = request.app->platform().clipboard.write_text(*text);
    request.reply.send(written ? null_reply() : failure(written.error().text));
    return PluginDispatch::kHandled;
  }
  if (group == "deep-link" && services_.current_deep_link) {
    if (command != "get_current") {
      return PluginDispatch::kUnknownCommand;
    }
    auto link = services_.current_deep_link();
    std::string body = "null";
    if (link) {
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
    services_.restart();
    return PluginDispatch::kHandled;
  }
  return PluginDispatch::kNoSuchPlugin;
}

}  // namespace quelt::app
