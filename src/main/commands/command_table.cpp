/*
 * Takes a command request from the page and runs the function behind its name. `find_command`
 * turns the name into an id, the id indexes `kRunners`, and the type of the entry found there
 * decides the path. A synchronous command runs on a `Call` on the stack and has ended when
 * dispatch returns, while a task is spawned on the runtime with a shared `Call` and ends later. On
 * both paths an escaping exception becomes a failure reply. The compile-time check ties the
 * entries to the kinds declared in `kCommands`.
 */
#include "main/commands/command_table.hpp"

#include <array>
#include <exception>
#include <memory>
#include <string>
#include <variant>

#include "main/commands/command_names.hpp"
#include "main/commands/command_texts.hpp"
#include "main/commands/commands.hpp"

namespace quelt::commands {
namespace {

// How each command runs: synchronously to its end, or as a task.
using Runner = std::variant<SyncCommand, TaskCommand>;

// In the order of kCommands.
constexpr std::array<Runner, kCommandCount> kRunners = {{
    Runner{&answer_frontend_ready},
    Runner{&answer_frontend_painted},
    Runner{&handle_set_tray_visible},
    Runner{&handle_set_tray_tooltip},
    Runner{&answer_set_tray_labels},
    Runner{&answer_set_close_to_tray},
    Runner{&answer_set_hide_dock_on_close},
    Runner{&answer_hide_dock_on_close_supported},
    Runner{&answer_set_content_protection},
    Runner{&answer_print_webview},
    Runner{&answer_set_unread_badge},
    Runner{&handle_set_start_minimized},
    Runner{&handle_launch_at_login_status},
    Runner{&run_set_launch_at_login},
    Runner{&handle_get_interface_zoom},
    Runner{&handle_set_interface_zoom},
    Runner{&run_open_external_url},
    Runner{&run_set_default_mail_app},
    Runner{&run_clear_default_mail_app},
    Runner{&run_default_mail_app_status},
    Runner{&answer_take_pending_mailto},
    Runner{&answer_take_pending_notification_open},
    Runner{&run_show_mail_notification},
    Runner{&run_clear_mail_notifications},
    Runner{&run_reveal_download},
    Runner{&run_open_download},
    Runner{&run_fetch_translation_asset},
    Runner{&run_device_http_request},
    Runner{&run_sync_socket_open},
    Runner{&handle_sync_socket_send},
    Runner{&handle_sync_socket_close},
    Runner{&handle_crypto_hmac_sign},
    Runner{&handle_crypto_aes_gcm_encrypt},
    Runner{&handle_crypto_aes_gcm_decrypt},
    Runner{&handle_crypto_hkdf},
    Runner{&handle_crypto_pbkdf2},
    Runner{&answer_device_get_pubkeys},
    Runner{&answer_device_set_id},
    Runner{&answer_device_unseal_vault_envelope},
    Runner{&answer_device_sign_challenge},
    Runner{&handle_device_get_stored_passphrase},
    Runner{&handle_device_pin_seal_stored_passphrase},
    Runner{&handle_device_pin_restore_stored_passphrase},
    Runner{&handle_device_auth_store_get},
    Runner{&handle_device_auth_store_set},
    Runner{&handle_device_auth_store_clear},
    Runner{&handle_device_refresh_token_get},
    Runner{&handle_device_refresh_token_set},
    Runner{&handle_device_refresh_token_remove},
    Runner{&handle_device_refresh_token_clear},
    Runner{&handle_device_seal_local_secret},
    Runner{&handle_device_open_local_secret},
    Runner{&handle_device_forget_account},
    Runner{&handle_device_clear_session},
    Runner{&handle_device_clear_identity},
    Runner{&answer_webkit_sandbox_status},
    Runner{&answer_reset_webkit_crypto_keychain},
}};

// Walks both tables in step at compile time. It compares kinds only, so the order among entries of
// the same kind rests on the table itself: a new command must go to the same position in both.
constexpr bool runners_match_kinds() {
  for (std::size_t i = 0; i < kCommandCount; ++i) {
    const bool is_task = kCommands[i].kind == CommandKind::kTask;
    // For a command declared `kTask` whose entry holds a `SyncCommand`, this compares false with
    // true, and the build stops at the assertion below.
    if (std::holds_alternative<TaskCommand>(kRunners[i]) != is_task) {
      return false;
    }
  }
  return true;
}

static_assert(runners_match_kinds(), "every command runs by its kind");

// Takes `call` by value so that the coroutine frame owns a share of it while the command is
// suspended. `bodies` and `runtime` are plain references and must outlive the task.
runtime::Task<void> run_task(TaskCommand command, const CommandBodies& bodies,
                             runtime::Runtime& runtime, std::shared_ptr<Call> call) {
  // The command is awaited here instead of its task being returned, because a plain return would
  // drop this share while the command still uses `*call`.
  co_await command(bodies, runtime, *call);
}

}  // namespace

// Returns whether the name is known, not whether the command succeeded. The request is moved from
// only after the lookup, so an unknown one is left intact.
bool CommandTable::dispatch_command(shell::CommandRequest&& request) {
  const auto id = find_command(request.name);
  if (!id) {
    return false;
  }
  const Runner& runner = kRunners[static_cast<std::size_t>(*id)];
  if (const auto* task = std::get_if<TaskCommand>(&runner)) {
    // The task and the runtime's report of an abnormal end share the call, so a task that
    // throws or is dropped at shutdown still answers the page.
    auto call = std::make_shared<Call>(std::move(request));
    // The failure callback holds its own copy of `call`, so it can still answer once the coroutine
    // frame is gone.
    runtime_.spawn(run_task(*task, bodies_, runtime_, call),
                   [call](std::string failure) { call->fail(failure); });
    return true;
  }
  Call call(std::move(request));
  // Nothing thrown by a synchronous command leaves this function; it is turned into a failure
  // reply on the same call.
  try {
    std::get<SyncCommand>(runner)(bodies_, call);
  } catch (const std::exception& error) {
    const std::string message = error.what();
    call.fail(text::command_panicked(call.command(), &message));
  } catch (...) {
    call.fail(text::command_panicked(call.command(), nullptr));
  }
  return true;
}

// The handler captures `this`, so the table must outlive every copy of it.
shell::CommandHandler CommandTable::forward_command_request() {
  return [this](shell::CommandRequest&& request) { return dispatch_command(std::move(request)); };
}

}  // namespace quelt::commands
