#include "main/second_instance.hpp"

#include "default_mail/mailto_argument.hpp"
#include "mail_notification/notification_argument.hpp"
#include "main/window_events.hpp"
#include "util/json_write.hpp"
#include "util/utf8.hpp"

namespace quelt::app {
namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool scheme_char(char c) {
  return ascii_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Code points a host may not contain (an IPv6 literal in brackets aside).
bool forbidden_host_char(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte <= 0x20 || byte == 0x7F) return true;
  switch (c) {
    case '#': case '/': case ':': case '<': case '>': case '?': case '@': case '[': case '\\':
    case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// An authority ("//user@host:port") that a URL parser would refuse.
bool valid_authority(std::string_view authority) {
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  std::string_view port;
  if (!host.empty() && host.front() == '[') {
    const auto close = host.find(']');
    if (close == std::string_view::npos) return false;
    port = host.substr(close + 1);
    host = host.substr(0, close + 1);
    if (!port.empty() && port.front() != ':') return false;
    if (!port.empty()) port.remove_prefix(1);
  } else if (const auto colon = host.find(':'); colon != std::string_view::npos) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
    for (char c : host) {
      if (forbidden_host_char(c)) return false;
    }
  } else {
    for (char c : host) {
      if (forbidden_host_char(c)) return false;
    }
  }
  std::uint32_t value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> deep_link_argument(const std::vector<platform::OsString>& args,
                                              const std::vector<std::string>& schemes) {
  if (args.size() != 2 || !utf8::is_valid(args[1])) {
    return std::nullopt;
  }
  // Blanks and C0 controls around the URL go; tabs and line breaks inside it are dropped.
  std::string_view text = args[1];
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string url;
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') url.push_back(c);
  }
  const auto colon = url.find(':');
  if (url.empty() || !ascii_alpha(url.front()) || colon == std::string::npos) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < colon; ++i) {
    if (!scheme_char(url[i])) return std::nullopt;
    url[i] = ascii_lower(url[i]);
  }
  const std::string_view scheme(url.data(), colon);
  bool registered = false;
  for (const auto& candidate : schemes) {
    if (candidate.size() == scheme.size() &&
        std::equal(candidate.begin(), candidate.end(), scheme.begin(),
                   [](char a, char b) { return ascii_lower(a) == b; })) {
      registered = true;
      break;
    }
  }
  if (!registered) {
    return std::nullopt;
  }
  std::string_view rest = std::string_view(url).substr(colon + 1);
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    if (!valid_authority(rest.substr(0, rest.find_first_of("/?#")))) {
      return std::nullopt;
    }
  }
  return url;
}

void handle_deep_link_arguments(shell::App& app, const std::vector<platform::OsString>& args,
                                ShellBehaviour& behaviour) {
  auto url = deep_link_argument(args, app.context().config.deep_link_schemes);
  if (!url) {
    return;
  }
  if (auto current = behaviour.current_deep_link().lock()) {
    **current = *url;
  }
  (void)app.platform().shell.emit(kDeepLinkEvent, "[" + json::string(*url) + "]", "");
}

void on_second_instance(const shell::AppHandle& app, std::vector<platform::OsString> args,
                        std::string /*cwd*/, ShellBehaviour& behaviour) {
  handle_deep_link_arguments(*app, args, behaviour);

  auto mailto = default_mail::find_mailto_argument(args);
  const auto notification = mail_notification::find_notification_argument(args);
  const bool is_notification =
      notification.kind != mail_notification::NotificationArgument::Kind::kNotNotification;
  if (!mailto && !is_notification) {
    for (std::size_t i = 1; i < args.size(); ++i) {
      if (args[i] == "--autostart") {
        return;
      }
    }
  }

  auto window = app->window("main");
  if (!window) {
    return;
  }
  const auto queried = window->is_visible();
  const bool visible = !queried || *queried;

  if (mailto) {
    default_mail::deliver_mailto(*app, std::move(*mailto), visible);
  }
  if (is_notification) {
    mail_notification::deliver_notification_open(*app, notification, visible);
  }
  if (!visible) {
    (void)window->eval_script("window.location.reload()");
  }
  show_main_window(*app);
}

}  // namespace quelt::app
