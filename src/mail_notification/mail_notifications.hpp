#pragma once
// New-mail notifications: the bodies of show_mail_notification and clear_mail_notifications,
// the plain notifications of the shell's notification group, and what a click does.
//
// The command bodies run as tasks of the runtime and move the work with the notification
// server to its blocking pool; they hold no lock while they wait. A blocking body that ends
// by an exception answers the runtime's task text.

#include <functional>
#include <optional>
#include <string>

#include "platform/notifications.hpp"
#include "platform/process_env.hpp"
#include "platform/processes.hpp"
#include "runtime/runtime.hpp"
#include "util/result.hpp"

namespace quelt::mail_notification {

// What the notification bodies use; the ports outlive every task.
struct NotificationPorts {
  platform::Notifications& notifications;
  platform::ProcessEnv& process;
  // The application identifier of the compiled configuration.
  std::string identifier;
};

// Blocking bodies: show one notification whose click opens `launch_url`, or close this
// process's notifications, under the identity of notification_app_id.
Status show_mail_toast(const NotificationPorts& ports, std::string title, std::string body,
                       std::string launch_url);
Status clear_mail_toasts(const NotificationPorts& ports);

// Title and body are cleaned and cut (256 and 1024 characters); an e-mail id that fails the
// id rule only drops out of the launch URL.
runtime::Task<Status> show_mail_notification(runtime::Runtime& runtime, NotificationPorts ports,
                                             std::string title, std::string body,
                                             std::optional<std::string> email_id);
runtime::Task<Status> clear_mail_notifications(runtime::Runtime& runtime, NotificationPorts ports);

// The shell's notification group: a plain notification without a click action (texts cleaned
// and cut like a mail notification's), and whether notifications are permitted, which is
// whether a notification server can be reached. Both block.
Status show_plain_notification(const NotificationPorts& ports, std::string title, std::string body);
bool notification_permission_granted(const NotificationPorts& ports);

// The activation handler for the notifications port: a click on a mail notification starts
// this program's own executable with the launch URL as its one argument (an argument vector,
// never a shell), so that the running instance receives it as a later launch. Texts that are
// not notification URLs are ignored; a failed start is only a warning.
std::function<void(std::string activation)> notification_click_launcher(
    platform::ProcessEnv& process, platform::Processes& processes);

}  // namespace quelt::mail_notification
