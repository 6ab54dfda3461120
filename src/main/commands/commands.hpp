/*
 * Declares the functions that the dispatcher's table points to, in two shapes. The shape is what
 * the dispatcher goes by: a `SyncCommand` gets the bodies and the call, while a `TaskCommand` also
 * gets the runtime and returns a coroutine to be awaited. None of them returns an outcome to its
 * caller, since success and failure both travel through `call`. A new command needs a declaration
 * here with the signature of its kind and an entry at the matching place in the table.
 */
#pragma once
// The commands, one function each. Synchronous commands (handler and inline) reply before they
// return, on the main thread; task commands are coroutines that the dispatcher starts on the
// runtime and that reply when they end.
//
// Every function reads its parameters in the command's declared order through `call`, stops
// at the first failure (which is replied), then calls the body and replies its outcome.

#include "main/commands/call.hpp"
#include "main/commands/command_bodies.hpp"
#include "runtime/runtime.hpp"

namespace quelt::commands {

using SyncCommand = void (*)(const CommandBodies& bodies, Call& call);
using TaskCommand = runtime::Task<void> (*)(const CommandBodies& bodies, runtime::Runtime& runtime,
                                            Call& call);

// Commands answered by a wrapper of their own.
void handle_set_tray_visible(const CommandBodies& bodies, Call& call);
void handle_set_tray_tooltip(const CommandBodies& bodies, Call& call);
void handle_set_start_minimized(const CommandBodies& bodies, Call& call);
void handle_launch_at_login_status(const CommandBodies& bodies, Call& call);
void handle_get_interface_zoom(const CommandBodies& bodies, Call& call);
void handle_set_interface_zoom(const CommandBodies& bodies, Call& call);
void handle_sync_socket_send(const CommandBodies& bodies, Call& call);
void handle_sync_socket_close(const CommandBodies& bodies, Call& call);
void handle_crypto_hmac_sign(const CommandBodies& bodies, Call& call);
void handle_crypto_aes_gcm_encrypt(const CommandBodies& bodies, Call& call);
void handle_crypto_aes_gcm_decrypt(const CommandBodies& bodies, Call& call);
void handle_crypto_hkdf(const CommandBodies& bodies, Call& call);
void handle_crypto_pbkdf2(const CommandBodies& bodies, Call& call);
// `deviceId` may be left out here, while the two pin commands that follow require it.
void handle_device_get_stored_passphrase(const CommandBodies& bodies, Call& call);
// Success is a boolean, so the page has to tell a `false` reply from a failed call.
void handle_device_pin_seal_stored_passphrase(const CommandBodies& bodies, Call& call);
void handle_device_pin_restore_stored_passphrase(const CommandBodies& bodies, Call& call);
// A slot for which the body returns no value is replied as null, not as a failure.
void handle_device_auth_store_get(const CommandBodies& bodies, Call& call);
void handle_device_auth_store_set(const CommandBodies& bodies, Call& call);
// Takes no slot, unlike get and set; the window is its only argument.
void handle_device_auth_store_clear(const CommandBodies& bodies, Call& call);
// The get, set and remove commands pick a token by `accountId`; clear names no account.
void handle_device_refresh_token_get(const CommandBodies& bodies, Call& call);
void handle_device_refresh_token_set(const CommandBodies& bodies, Call& call);
void handle_device_refresh_token_remove(const CommandBodies& bodies, Call& call);
void handle_device_refresh_token_clear(const CommandBodies& bodies, Call& call);
// Replies the sealed text as a string. Opening it again can also give null, when the body returns
// no value.
void handle_device_seal_local_secret(const CommandBodies& bodies, Call& call);
void handle_device_open_local_secret(const CommandBodies& bodies, Call& call);
// The account is named by `deviceId` here, not by `accountId` as with the refresh tokens.
void handle_device_forget_account(const CommandBodies& bodies, Call& call);
void handle_device_clear_session(const CommandBodies& bodies, Call& call);
void handle_device_clear_identity(const CommandBodies& bodies, Call& call);

// Commands answered inside the dispatcher.
void answer_frontend_ready(const CommandBodies& bodies, Call& call);
// Works on the same boot state as `answer_frontend_ready` but records a separate step, so the page
// sends both.
void answer_frontend_painted(const CommandBodies& bodies, Call& call);
void answer_set_tray_labels(const CommandBodies& bodies, Call& call);
void answer_set_close_to_tray(const CommandBodies& bodies, Call& call);
// Has no success reply here: well-formed arguments still end in a failure. The page can ask
// `answer_hide_dock_on_close_supported` first, which replies false.
void answer_set_hide_dock_on_close(const CommandBodies& bodies, Call& call);
void answer_hide_dock_on_close_supported(const CommandBodies& bodies, Call& call);
void answer_set_content_protection(const CommandBodies& bodies, Call& call);
void answer_print_webview(const CommandBodies& bodies, Call& call);
void answer_set_unread_badge(const CommandBodies& bodies, Call& call);
// Replies an array with everything that was waiting, whereas the notification counterpart below
// replies one string or null.
void answer_take_pending_mailto(const CommandBodies& bodies, Call& call);
void answer_take_pending_notification_open(const CommandBodies& bodies, Call& call);
void answer_device_get_pubkeys(const CommandBodies& bodies, Call& call);
// Reads no window, so its body receives the id alone.
void answer_device_set_id(const CommandBodies& bodies, Call& call);
// Replies null on success; the unsealed content does not come back through the reply.
void answer_device_unseal_vault_envelope(const CommandBodies& bodies, Call& call);
void answer_device_sign_challenge(const CommandBodies& bodies, Call& call);
// This and the next command give fixed answers and use neither the bodies nor any state.
void answer_webkit_sandbox_status(const CommandBodies& bodies, Call& call);
void answer_reset_webkit_crypto_keychain(const CommandBodies& bodies, Call& call);

// Task commands; `call` must stay alive until the task ends.
runtime::Task<void> run_set_launch_at_login(const CommandBodies& bodies, runtime::Runtime& runtime,
                                            Call& call);
runtime::Task<void> run_open_external_url(const CommandBodies& bodies, runtime::Runtime& runtime,
                                          Call& call);
// Setting and clearing the default both reply an outcome as an enum value; the status command
// replies a record.
runtime::Task<void> run_set_default_mail_app(const CommandBodies& bodies, runtime::Runtime& runtime,
                                             Call& call);
runtime::Task<void> run_clear_default_mail_app(const CommandBodies& bodies,
                                               runtime::Runtime& runtime, Call& call);
runtime::Task<void> run_default_mail_app_status(const CommandBodies& bodies,
                                                runtime::Runtime& runtime, Call& call);
runtime::Task<void> run_show_mail_notification(const CommandBodies& bodies,
                                               runtime::Runtime& runtime, Call& call);
runtime::Task<void> run_clear_mail_notifications(const CommandBodies& bodies,
                                                 runtime::Runtime& runtime, Call& call);
// Looks the download up by `id` among the completed downloads, as `run_open_download` does, but
// needs no app handle.
runtime::Task<void> run_reveal_download(const CommandBodies& bodies, runtime::Runtime& runtime,
                                        Call& call);
runtime::Task<void> run_open_download(const CommandBodies& bodies, runtime::Runtime& runtime,
                                      Call& call);
// Replies raw bytes, not JSON text, so its outcome does not pass through `written`.
runtime::Task<void> run_fetch_translation_asset(const CommandBodies& bodies,
                                                runtime::Runtime& runtime, Call& call);
runtime::Task<void> run_device_http_request(const CommandBodies& bodies, runtime::Runtime& runtime,
                                            Call& call);
// Replies the id of the new socket as an unsigned 64-bit number.
runtime::Task<void> run_sync_socket_open(const CommandBodies& bodies, runtime::Runtime& runtime,
                                         Call& call);

}  // namespace quelt::commands
