// The wrappers of the shell, settings, cryptographic and sync-socket commands.

#include "main/commands/commands.hpp"
#include "main/settings_files.hpp"
#include "main/shell_states.hpp"

namespace quelt::commands {
namespace {

// The settings writers put this id into the name of their temporary file, so two processes writing
// the same setting do not share one.
std::uint32_t current_pid(shell::App& app) { return app.platform().process.current_pid(); }

// The byte-array reply kind, for plain and for wiped results.
constexpr auto write_bytes = [](const auto& bytes) { return write_byte_array(bytes); };

}  // namespace

// The parameters and the state are fetched first and checked once: nothing fetched from the call,
// the state pointer included, may be used before parameters_ok() has answered true.
void handle_set_tray_visible(const CommandBodies& /*bodies*/, Call& call) {
  auto* state = call.state<app::TrayState>();
  const bool visible = call.boolean("visible");
  if (!call.parameters_ok()) {
    return;
  }
  // A poisoned lock changes nothing; a refusal of the tray is not the page's concern.
  if (auto held = state->icon.lock(); held && **held) {
    (void)(**held)->set_visible(visible);
  }
  // Null is answered whether or not there was a tray icon to change, so the page cannot tell the
  // two apart.
  call.reply(write_null());
}

void handle_set_tray_tooltip(const CommandBodies& /*bodies*/, Call& call) {
  auto* state = call.state<app::TrayState>();
  const std::string tooltip = call.string("tooltip");
  if (!call.parameters_ok()) {
    return;
  }
  // Two tests in one: the lock was obtained, and the slot behind it holds an icon. With an empty
  // slot the text is dropped here, not kept for a later icon.
  if (auto held = state->icon.lock(); held && **held) {
    (void)(**held)->set_tooltip(tooltip);
  }
  call.reply(write_null());
}

void handle_set_start_minimized(const CommandBodies& /*bodies*/, Call& call) {
  const bool enabled = call.boolean("enabled");
  if (!call.parameters_ok()) {
    return;
  }
  shell::App& app = call.app();
  // The status in the reply is read back after the write, not built from `enabled`, so the page
  // sees what is stored. When the write fails, the Result carries the error and there is no
  // status.
  call.reply(written(
      app::write_start_minimized(enabled, app.data(), current_pid(app), app.platform().registry),
      [](const auto& status) { return write_record(status); }));
}

// Takes no parameters, so there is no check to pass. An unreadable setting shows up as false in
// the record, not as an error.
void handle_launch_at_login_status(const CommandBodies& /*bodies*/, Call& call) {
  shell::App& app = call.app();
  call.reply(write_record(app::launch_at_login_status(app.platform().registry, app.data())));
}

// Cannot fail: a missing or damaged file is answered as 1.0.
void handle_get_interface_zoom(const CommandBodies& /*bodies*/, Call& call) {
  call.reply(write_number(app::read_interface_zoom(call.app().data())));
}

void handle_set_interface_zoom(const CommandBodies& /*bodies*/, Call& call) {
  auto window = call.window();
  const double zoom = call.number("zoom");
  if (!call.parameters_ok()) {
    return;
  }
  shell::App& app = call.app();
  // The reply is the zoom that was applied, which may differ from the one asked for: 2.7 comes
  // back as 2 and 1.234 as 1.23.
  call.reply(written(app::apply_interface_zoom(*window, zoom, app.data(), current_pid(app)),
                     write_number));
}

// Shape of the wrappers that call into `bodies`: fetch everything, check the parameters, check
// that the body is available, then call it and turn its Result into the reply. The body is called
// with no further test, so the availability check has to stay ahead of it.
void handle_sync_socket_send(const CommandBodies& bodies, Call& call) {
  auto window = call.window();
  auto* sockets = call.state<sync_socket::SyncSockets>(kSocketsParam);
  const std::uint64_t id = call.u64("id");
  // Not const, unlike the other parameters, so that the text can be moved into the body instead of
  // copied.
  std::string text = call.string("text");
  if (!call.parameters_ok() || !call.available(bodies.sync_socket_send)) {
    return;
  }
  call.reply(written(bodies.sync_socket_send(std::move(window), *sockets, id, std::move(text)),
                     write_null));
}

void handle_sync_socket_close(const CommandBodies& bodies, Call& call) {
  auto window = call.window();
  auto* sockets = call.state<sync_socket::SyncSockets>(kSocketsParam);
  const std::uint64_t id = call.u64("id");
  // The parameters are tested first; with a bad one the availability check is not even reached.
  if (!call.parameters_ok() || !call.available(bodies.sync_socket_close)) {
    return;
  }
  call.reply(written(bodies.sync_socket_close(std::move(window), *sockets, id), write_null));
}

// The arguments are held as SecretBytes locals that live until the reply has been made, so what
// the body is handed stays valid for the whole call.
void handle_crypto_hmac_sign(const CommandBodies& bodies, Call& call) {
  const SecretBytes key = call.bytes("key");
  const SecretBytes data = call.bytes("data");
  if (!call.parameters_ok() || !call.available(bodies.crypto_hmac_sign)) {
    return;
  }
  call.reply(written(bodies.crypto_hmac_sign(key.bytes(), data.bytes()), write_bytes));
}

void handle_crypto_aes_gcm_encrypt(const CommandBodies& bodies, Call& call) {
  const SecretBytes key = call.bytes("key");
  const SecretBytes iv = call.bytes("iv");
  const SecretBytes data = call.bytes("data");
  const std::optional<SecretBytes> aad = call.optional_bytes("aad");
  if (!call.parameters_ok() || !call.available(bodies.crypto_aes_gcm_encrypt)) {
    return;
  }
  // An absent aad becomes an empty view, so the body cannot tell it from one that is present but
  // empty. For GCM the two mean the same: no additional data is authenticated.
  call.reply(written(bodies.crypto_aes_gcm_encrypt(key.bytes(), iv.bytes(), data.bytes(),
                                                   aad ? aad->bytes() : ByteView()),
                     write_bytes));
}

// Key, iv and aad must equal those used to encrypt, or GCM authentication fails. There is no
// parameter for the tag, so it can only arrive within `data`.
void handle_crypto_aes_gcm_decrypt(const CommandBodies& bodies, Call& call) {
  const SecretBytes key = call.bytes("key");
  const SecretBytes iv = call.bytes("iv");
  const SecretBytes data = call.bytes("data");
  const std::optional<SecretBytes> aad = call.optional_bytes("aad");
  if (!call.parameters_ok() || !call.available(bodies.crypto_aes_gcm_decrypt)) {
    return;
  }
  call.reply(written(bodies.crypto_aes_gcm_decrypt(key.bytes(), iv.bytes(), data.bytes(),
                                                   aad ? aad->bytes() : ByteView()),
                     write_bytes));
}

// The hash name and the length are handed on as they came; this wrapper checks only that they
// could be read. Salt and info are required parameters here, unlike the aad of the AES commands.
void handle_crypto_hkdf(const CommandBodies& bodies, Call& call) {
  const SecretBytes key_material = call.bytes("keyMaterial");
  const SecretBytes salt = call.bytes("salt");
  const SecretBytes info = call.bytes("info");
  const std::string hash = call.string("hash");
  const std::uint32_t bits = call.u32("bits");
  if (!call.parameters_ok() || !call.available(bodies.crypto_hkdf)) {
    return;
  }
  call.reply(
      written(bodies.crypto_hkdf(key_material.bytes(), salt.bytes(), info.bytes(), hash, bits),
              write_bytes));
}

// The derivation finishes before the reply is made, so the time this call takes grows in step with
// `iterations`, which is not bounded here.
void handle_crypto_pbkdf2(const CommandBodies& bodies, Call& call) {
  const SecretBytes password = call.bytes("password");
  const SecretBytes salt = call.bytes("salt");
  const std::uint32_t iterations = call.u32("iterations");
  const std::string hash = call.string("hash");
  const std::uint32_t bits = call.u32("bits");
  if (!call.parameters_ok() || !call.available(bodies.crypto_pbkdf2)) {
    return;
  }
  call.reply(written(bodies.crypto_pbkdf2(password.bytes(), salt.bytes(), iterations, hash, bits),
                     write_bytes));
}

}  // namespace quelt::commands
