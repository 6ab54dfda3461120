/*
 * Shows and clears the program's desktop notifications and turns a click on one into a new start
 * of the program. The coroutines pack their arguments into a closure and leave the calls to the
 * notification service to the runtime's blocking pool. Showing and clearing work out the identity
 * in the same way, so that clearing addresses the notifications shown under it. The activation
 * text set when a mail notification is shown is what the click launcher expects to get back and
 * passes on as an argument.
 */
#include "mail_notification/mail_notifications.hpp"

#include <utility>
#include <vector>

#include "mail_notification/notification_argument.hpp"
#include "mail_notification/notification_text.hpp"
#include "util/diagnostics.hpp"
#include "util/path_text.hpp"

namespace quelt::mail_notification {
namespace {

std::string identity_of(const NotificationPorts& ports) {
  // A path that cannot be asked does not stop the notification: the identity is then made from the
  // identifier without it.
  auto executable = ports.process.executable_path();
  return notification_app_id(executable ? std::optional(std::move(*executable)) : std::nullopt,
                             ports.identifier);
}

}  // namespace

// Title and body are used as they come; show_mail_notification cleans them before it gets here.
Status show_mail_toast(const NotificationPorts& ports, std::string title, std::string body,
                       std::string launch_url) {
  platform::NotificationRequest request;
  request.identity = identity_of(ports);
  request.title = std::move(title);
  request.body = std::move(body);
  request.activation = std::move(launch_url);
  return ports.notifications.show(request);
}

Status clear_mail_toasts(const NotificationPorts& ports) {
  return ports.notifications.close_all(identity_of(ports));
}

runtime::Task<Status> show_mail_notification(runtime::Runtime& runtime, NotificationPorts ports,
                                             std::string title, std::string body,
                                             std::optional<std::string> email_id) {
  // The texts are cleaned and the launch URL is built before the closure goes to the pool. It is
  // mutable because it moves its captures out, so it can run only once.
  auto show = [ports, title = sanitize_notification_text(title, kTitleLimit),
               body = sanitize_notification_text(body, kBodyLimit),
               url = notification_launch_url(email_id)]() mutable {
    return show_mail_toast(ports, std::move(title), std::move(body), std::move(url));
  };
  co_return co_await runtime.run_blocking(std::move(show));
}

runtime::Task<Status> clear_mail_notifications(runtime::Runtime& runtime, NotificationPorts ports) {
  auto clear = [ports] { return clear_mail_toasts(ports); };
  co_return co_await runtime.run_blocking(std::move(clear));
}

// Unlike show_mail_toast, this cleans the texts itself and sets no activation. It calls the
// service on the calling thread.
Status show_plain_notification(const NotificationPorts& ports, std::string title,
                               std::string body) {
  platform::NotificationRequest request;
  request.identity = identity_of(ports);
  request.title = sanitize_notification_text(title, kTitleLimit);
  request.body = sanitize_notification_text(body, kBodyLimit);
  return ports.notifications.show(request);
}

bool notification_permission_granted(const NotificationPorts& ports) {
  // The answer is whether the notification server can be reached, not a choice stored for the
  // user.
  return ports.notifications.server_available();
}

std::function<void(std::string activation)> notification_click_launcher(
    platform::ProcessEnv& process, platform::Processes& processes) {
  // Both ports are captured by reference and have to outlive the returned function.
  return [&process, &processes](std::string activation) {
    // Text that does not parse as a notification argument is dropped, so it cannot reach the new
    // process's command line.
    if (parse_notification_argument(activation).kind ==
        NotificationArgument::Kind::kNotNotification) {
      return;
    }
    auto executable = process.executable_path();
    if (!executable) {
      diagnostics::warn("notification click: own executable not found", "");
      return;
    }
    // By convention the first argument is the program's own path; the activation text follows as
    // the second. The path is copied, not moved, because the call below needs it again.
    const std::vector<platform::OsString> args{path_bytes(*executable), std::move(activation)};
    if (auto started = processes.spawn_detached(*executable, args, processes.environment());
        !started) {
      // The launcher returns nothing, so a failed start is only logged.
      diagnostics::warn("notification click: could not start the program", started.error().text);
    }
  };
}

}  // namespace quelt::mail_notification
