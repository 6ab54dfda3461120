#include "main/second_instance.hpp"

#include "boot_guard/boot_state.hpp"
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

namespace {

// Whether the setup step has yet to build the main window (the launch then waits for it).
bool main_window_still_coming(shell::App& app) {
  if (app.window("main")) {
    return false;
  }
  auto* boot = app.state<boot_guard::BootState>();
  return boot &&
         boot->stage.load() < static_cast<std::uint8_t>(boot_guard::BootStage::kWindowCreated);
}

// Whether the page has asked for what waits for it since it was last loaded by this handling.
// One that has not is still starting: it will ask on its own, and reloading it meanwhile could
// drop what it has just taken.
bool page_has_asked(shell::App& app) {
  auto* mailto = app.state<default_mail::PendingMailto>();
  auto* open = app.state<mail_notification::PendingNotificationOpen>();
  return (mailto == nullptr || mailto->page_asked) && (open == nullptr || open->page_asked);
}

void forget_page_asked(shell::App& app) {
  if (auto* mailto = app.state<default_mail::PendingMailto>()) mailto->page_asked = false;
  if (auto* open = app.state<mail_notification::PendingNotificationOpen>()) {
    open->page_asked = false;
  }
}

}  // namespace

void on_second_instance(const shell::AppHandle& app, std::vector<platform::OsString> args,
                        std::string cwd, ShellBehaviour& behaviour) {
  // A launch can be handed over while this instance is still starting: what it carries must
  // reach the page the setup step is about to make, not be dropped for want of a window.
  if (main_window_still_coming(*app)) {
    behaviour.hold_launch({std::move(args), std::move(cwd)});
    return;
  }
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
  if (!visible && page_has_asked(*app)) {
    forget_page_asked(*app);  // the new page asks afresh
    (void)window->eval_script("window.location.reload()");
  }
  show_main_window(*app);
}

void handle_held_launches(const shell::AppHandle& app, ShellBehaviour& behaviour) {
  for (auto& launch : behaviour.take_held_launches()) {
    on_second_instance(app, std::move(launch.args), std::move(launch.cwd), behaviour);
  }
}

}  // namespace quelt::app
