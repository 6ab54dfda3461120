#include "main/commands/available_bodies.hpp"

#include "default_mail/default_mail_commands.hpp"
#include "device/crypto/crypto_commands.hpp"
#include "navigation/external_links.hpp"

namespace quelt::commands {
namespace {

// The application's ports outlive every task (the composition root shuts the runtime down
// first), so the bodies may keep references to them after the handle is gone.
default_mail::MailClientPorts mail_client_ports(shell::App& app) {
  auto& ports = app.platform();
  return {ports.registry, ports.process, ports.opener, app.context().config.identifier};
}

}  // namespace

runtime::Task<Status> open_external_url_task(runtime::Runtime& runtime, shell::AppHandle app,
                                             std::string url) {
  if (auto checked = navigation::check_external_url(url); !checked) {
    co_return checked;
  }
  // The application handle in this frame keeps the platform, and so the opener, alive.
  platform::SystemOpener& opener = app->platform().opener;
  auto open = [&opener, url = std::move(url)] {
    return navigation::open_url_with_system_handler(opener, url);
  };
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
  bodies.set_default_mail_app = [](runtime::Runtime& runtime, shell::AppHandle app) {
    return default_mail::set_default_mail_app(runtime, mail_client_ports(*app));
  };
  bodies.clear_default_mail_app = [](runtime::Runtime& runtime, shell::AppHandle app) {
    return default_mail::clear_default_mail_app(runtime, mail_client_ports(*app));
  };
  bodies.default_mail_app_status = [](runtime::Runtime& runtime, shell::AppHandle app) {
    return default_mail::default_mail_app_status(runtime, mail_client_ports(*app));
  };
  // set_launch_at_login needs the data folder as well: the composition root wires it.
  return bodies;
}

}  // namespace quelt::commands
