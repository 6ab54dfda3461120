/*
 * Fills the command seams with the bodies this build has. One function sets those that need no
 * ports, the other adds the desktop ones around ports the caller supplies, and a seam that neither
 * sets stays empty. Opening an external link is written out here as a coroutine, while the other
 * bodies forward to their features.
 */
#include "main/commands/available_bodies.hpp"

#include "device/crypto/crypto_commands.hpp"
#include "downloads/download_commands.hpp"
#include "mail_notification/mail_notifications.hpp"
#include "navigation/external_links.hpp"

namespace quelt::commands {

// `app` and `url` are taken by value so that they live in the coroutine frame across the
// suspension; `runtime` is only borrowed and must outlive the task.
runtime::Task<Status> open_external_url_task(runtime::Runtime& runtime, shell::AppHandle app,
                                             std::string url) {
  // The check must come before `url` is moved into the job below. A refused address ends the task
  // with the check's own error, and no blocking job is started.
  if (auto checked = navigation::check_external_url(url); !checked) {
    co_return checked;
  }
  // The application handle in this frame keeps the platform, and so the opener, alive.
  platform::SystemOpener& opener = app->platform().opener;
  auto open = [&opener, url = std::move(url)] {
    return navigation::open_url_with_system_handler(opener, url);
  };
  // The frame, and with it `app`, stays alive until the job has finished, which keeps the captured
  // `opener` reference valid.
  co_return co_await runtime.run_blocking(std::move(open));
}

CommandBodies available_command_bodies() {
  CommandBodies bodies;
  bodies.open_external_url = &open_external_url_task;
  bodies.crypto_hmac_sign = &device::crypto_hmac_sign;
  bodies.crypto_aes_gcm_encrypt = &device::crypto_aes_gcm_encrypt;
  bodies.crypto_aes_gcm_decrypt = &device::crypto_aes_gcm_decrypt;
  bodies.crypto_hkdf = &device::crypto_hkdf;
  bodies.crypto_pbkdf2 = &device::crypto_pbkdf2;
  return bodies;
}

// `ports` holds references, so each captured copy still names the caller's objects. The lambdas
// are plain functions that return a task made elsewhere, so they read their captures only during
// the call.
void add_desktop_integration_bodies(CommandBodies& bodies, DesktopIntegrationPorts ports) {
  // The application handle of a call is only read here; the ports it names outlive the tasks.
  auto notification_ports = [ports](const shell::AppHandle& app) {
    return mail_notification::NotificationPorts{ports.notifications, app->platform().process,
                                                app->context().config.identifier};
  };
  bodies.show_mail_notification = [notification_ports](runtime::Runtime& runtime,
                                                       shell::AppHandle app, std::string title,
                                                       std::string body,
                                                       std::optional<std::string> email_id) {
    return mail_notification::show_mail_notification(
        runtime, notification_ports(app), std::move(title), std::move(body), std::move(email_id));
  };
  bodies.clear_mail_notifications = [notification_ports](runtime::Runtime& runtime,
                                                         shell::AppHandle app) {
    return mail_notification::clear_mail_notifications(runtime, notification_ports(app));
  };
  bodies.reveal_download = [ports](runtime::Runtime& runtime,
                                   downloads::CompletedDownloads& completed, std::string id) {
    return downloads::reveal_download(runtime, ports.file_manager, ports.opener, completed,
                                      std::move(id));
  };
  // The seam's signature includes an application handle, but opening a download needs only the
  // opener and the list of completed downloads.
  bodies.open_download = [ports](runtime::Runtime& runtime, shell::AppHandle /*app*/,
                                 downloads::CompletedDownloads& completed, std::string id) {
    return downloads::open_download(runtime, ports.opener, completed, std::move(id));
  };
}

}  // namespace quelt::commands
