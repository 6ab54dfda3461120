#pragma once
// The bodies of commands that live in other features, as seams the composition root fills.
//
// Each member is one command's body (named after the command). An empty member means the
// body is not part of this build: the command still decodes its parameters in order (so
// argument failures are exact) and then fails with "<command> is not available in this build".
// Wiring a body is one assignment in the composition root.
//
// Threads: synchronous bodies run on the main thread; task bodies are coroutines started on a
// worker thread of the runtime (they receive it to move blocking work to its blocking pool).
// A window handle that reaches a task body may only be asked for its label there; any other
// window request goes through the main loop (EventLoop::post).
// Task bodies must not rely on lambda captures living in their coroutine frame unless the
// CommandBodies outlive the runtime's tasks (the composition root guarantees that).
//
// Arguments are handed over (moved); states are borrowed for the application's life.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "downloads/completed_downloads.hpp"
#include "launch_at_login/launch_at_login.hpp"
#include "main/commands/params.hpp"
#include "main/commands/replies.hpp"
#include "platform/window.hpp"
#include "runtime/runtime.hpp"
#include "shell/app.hpp"
#include "sync_socket/sync_sockets.hpp"
#include "util/result.hpp"
#include "util/secret_bytes.hpp"

namespace quelt::commands {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;
using WindowHandle = std::shared_ptr<platform::Window>;

struct CommandBodies {
  // Shell: tray image and taskbar overlay for the calling window.
  std::function<Status(shell::App& app, WindowHandle window, std::uint32_t count)>
      apply_unread_badge;

  // Cryptographic commands: byte arrays in (views of the decoded, wiped buffers; an absent
  // `aad` is an empty view), byte arrays out (derived keys and plaintexts in wiped buffers).
  std::function<Result<Bytes>(ByteView key, ByteView data)> crypto_hmac_sign;
  std::function<Result<Bytes>(ByteView key, ByteView iv, ByteView data, ByteView aad)>
      crypto_aes_gcm_encrypt;
  std::function<Result<SecretBytes>(ByteView key, ByteView iv, ByteView data, ByteView aad)>
      crypto_aes_gcm_decrypt;
  std::function<Result<SecretBytes>(ByteView key_material, ByteView salt, ByteView info,
                                    std::string_view hash, std::uint32_t bits)>
      crypto_hkdf;
  std::function<Result<SecretBytes>(ByteView password, ByteView salt, std::uint32_t iterations,
                                    std::string_view hash, std::uint32_t bits)>
      crypto_pbkdf2;

  // Sync socket (they check the calling window themselves).
  std::function<Status(WindowHandle window, sync_socket::SyncSockets& sockets, std::uint64_t id,
                       std::string text)>
      sync_socket_send;
  std::function<Status(WindowHandle window, sync_socket::SyncSockets& sockets, std::uint64_t id)>
      sync_socket_close;

  // Device commands answered inside the dispatcher.
  std::function<Result<DevicePublicKeys>()> device_get_pubkeys;
  std::function<Status(std::string device_id)> device_set_id;
  std::function<Status(WindowHandle window, std::string envelope_b64,
                       std::optional<std::string> device_id)>
      device_unseal_vault_envelope;
  std::function<Result<std::string>(WindowHandle window, std::string nonce_b64,
                                    std::optional<std::uint8_t> signature_version)>
      device_sign_challenge;

  // Device command wrappers: the calling window first, then the arguments.
  std::function<Result<std::optional<std::string>>(WindowHandle window,
                                                   std::optional<std::string> device_id)>
      device_get_stored_passphrase;
  std::function<Result<bool>(WindowHandle window, std::string device_id, std::string record)>
      device_pin_seal_stored_passphrase;
  std::function<Result<bool>(WindowHandle window, std::string device_id,
                             std::string passphrase_b64)>
      device_pin_restore_stored_passphrase;
  std::function<Result<std::optional<std::string>>(WindowHandle window, std::string slot)>
      device_auth_store_get;
  std::function<Status(WindowHandle window, std::string slot, std::string value)>
      device_auth_store_set;
  std::function<Status(WindowHandle window)> device_auth_store_clear;
  std::function<Result<std::optional<std::string>>(WindowHandle window, std::string account_id)>
      device_refresh_token_get;
  std::function<Status(WindowHandle window, std::string account_id, std::string value)>
      device_refresh_token_set;
  std::function<Status(WindowHandle window, std::string account_id)> device_refresh_token_remove;
  std::function<Status(WindowHandle window)> device_refresh_token_clear;
  std::function<Result<std::string>(WindowHandle window, std::string value_b64)>
      device_seal_local_secret;
  std::function<Result<std::optional<std::string>>(WindowHandle window, std::string sealed_b64)>
      device_open_local_secret;
  std::function<Status(WindowHandle window, std::string device_id)> device_forget_account;
  std::function<Status(WindowHandle window)> device_clear_session;
  std::function<Status(WindowHandle window)> device_clear_identity;

  // Task bodies.
  std::function<runtime::Task<Status>(runtime::Runtime& runtime, shell::AppHandle app,
                                      std::string url)>
      open_external_url;
  std::function<runtime::Task<Result<Bytes>>(runtime::Runtime& runtime, std::string name)>
      fetch_translation_asset;
  std::function<runtime::Task<Result<DeviceHttpResponse>>(
      runtime::Runtime& runtime, std::string url, std::string method,
      std::optional<std::string> body, std::optional<TextMap> headers)>
      device_http_request;
  std::function<runtime::Task<Result<std::uint64_t>>(
      runtime::Runtime& runtime, WindowHandle window, shell::AppHandle app,
      sync_socket::SyncSockets& sockets, std::string url)>
      sync_socket_open;
  std::function<runtime::Task<Result<DefaultMailOutcome>>(runtime::Runtime& runtime,
                                                          shell::AppHandle app)>
      set_default_mail_app;
  std::function<runtime::Task<Result<DefaultMailOutcome>>(runtime::Runtime& runtime,
                                                          shell::AppHandle app)>
      clear_default_mail_app;
  std::function<runtime::Task<Result<DefaultMailStatus>>(runtime::Runtime& runtime,
                                                         shell::AppHandle app)>
      default_mail_app_status;
  std::function<runtime::Task<Status>(runtime::Runtime& runtime, shell::AppHandle app,
                                      std::string title, std::string body,
                                      std::optional<std::string> email_id)>
      show_mail_notification;
  std::function<runtime::Task<Status>(runtime::Runtime& runtime, shell::AppHandle app)>
      clear_mail_notifications;
  std::function<runtime::Task<Status>(runtime::Runtime& runtime,
                                      downloads::CompletedDownloads& downloads, std::string id)>
      reveal_download;
  std::function<runtime::Task<Status>(runtime::Runtime& runtime, shell::AppHandle app,
                                      downloads::CompletedDownloads& downloads, std::string id)>
      open_download;
  std::function<runtime::Task<Result<launch_at_login::LaunchAtLoginStatus>>(
      runtime::Runtime& runtime, bool enabled, std::optional<std::string> reason)>
      set_launch_at_login;
};

}  // namespace quelt::commands
