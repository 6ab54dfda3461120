#include "main/second_instance.hpp"

#include "default_mail/mailto_argument.hpp"
#include "mail_notification/notification_argument.hpp"
#include "main/window_events.hpp"
#include "url/url.hpp"
#include "util/json_write.hpp"

namespace quelt::app {

std::optional<std::string> deep_link_argument(const std::vector<platform::OsString>& args,
                                              const std::vector<std::string>& schemes) {
  if (args.size() != 2) {
    return std::nullopt;
  }
  auto parsed = url::parse(args[1]);
  if (!parsed) {
    return std::nullopt;
  }
  for (const auto& scheme : schemes) {
    if (parsed->scheme() == scheme) {
      return parsed->href();
    }
  }
  return std::nullopt;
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
