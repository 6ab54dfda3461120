#include "main/commands/available_bodies.hpp"

#include "device/auth_slots/auth_slots.hpp"
#include "device/crypto/crypto_commands.hpp"
#include "navigation/external_links.hpp"

namespace quelt::commands {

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
  return bodies;
}

void add_device_bodies(CommandBodies& bodies, device::DeviceContext& device) {
  // The seams still carry plain strings: the value is moved into a wiped buffer at once, and a
  // value read is handed to the reply writer, which sends it without keeping it.
  bodies.device_auth_store_get = [&device](WindowHandle window,
                                           std::string slot) -> Result<std::optional<std::string>> {
    auto value = device::device_auth_store_get(device, *window, slot);
    if (!value) {
      return fail(std::move(value.error()));
    }
    if (!*value) {
      return std::optional<std::string>();
    }
    return std::optional<std::string>(std::string((*value)->view()));
  };
  bodies.device_auth_store_set = [&device](WindowHandle window, std::string slot,
                                           std::string value) {
    const SecretString secret(value);
    wipe_and_clear(value);
    return device::device_auth_store_set(device, *window, slot, secret);
  };
  bodies.device_auth_store_clear = [&device](WindowHandle window) {
    return device::device_auth_store_clear(device, *window);
  };
}

}  // namespace quelt::commands
