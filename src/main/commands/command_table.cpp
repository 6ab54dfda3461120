#include "main/commands/command_table.hpp"

#include <array>
#include <exception>
#include <memory>
#include <string>

#include "main/commands/command_names.hpp"
#include "main/commands/command_texts.hpp"
#include "main/commands/commands.hpp"

namespace quelt::commands {
namespace {

// How each command runs: exactly one of the two is set.
struct Runner {
  SyncCommand sync;
  TaskCommand task;
};

// In the order of kCommands.
constexpr std::array<Runner, kCommandCount> kRunners = {{
    Runner{&answer_frontend_ready, nullptr},
    Runner{&answer_frontend_painted, nullptr},
    Runner{&handle_set_tray_visible, nullptr},
    Runner{&handle_set_tray_tooltip, nullptr},
    Runner{&answer_set_tray_labels, nullptr},
    Runner{&answer_set_close_to_tray, nullptr},
    Runner{&answer_set_hide_dock_on_close, nullptr},
    Runner{&answer_hide_dock_on_close_supported, nullptr},
    Runner{&answer_set_content_protection, nullptr},
    Runner{&answer_print_webview, nullptr},
    Runner{&answer_set_unread_badge, nullptr},
    Runner{&handle_set_start_minimized, nullptr},
    Runner{&handle_launch_at_login_status, nullptr},
    Runner{nullptr, &run_set_launch_at_login},
    Runner{&handle_get_interface_zoom, nullptr},
    Runner{&handle_set_interface_zoom, nullptr},
    Runner{nullptr, &run_open_external_url},
    Runner{nullptr, &run_set_default_mail_app},
    Runner{nullptr, &run_clear_default_mail_app},
    Runner{nullptr, &run_default_mail_app_status},
    Runner{&answer_take_pending_mailto, nullptr},
    Runner{&answer_take_pending_notification_open, nullptr},
    Runner{nullptr, &run_show_mail_notification},
    Runner{nullptr, &run_clear_mail_notifications},
    Runner{nullptr, &run_reveal_download},
    Runner{nullptr, &run_open_download},
    Runner{nullptr, &run_fetch_translation_asset},
    Runner{nullptr, &run_device_http_request},
    Runner{nullptr, &run_sync_socket_open},
    Runner{&handle_sync_socket_send, nullptr},
    Runner{&handle_sync_socket_close, nullptr},
    Runner{&handle_crypto_hmac_sign, nullptr},
    Runner{&handle_crypto_aes_gcm_encrypt, nullptr},
    Runner{&handle_crypto_aes_gcm_decrypt, nullptr},
    Runner{&handle_crypto_hkdf, nullptr},
    Runner{&handle_crypto_pbkdf2, nullptr},
    Runner{&answer_device_get_pubkeys, nullptr},
    Runner{&answer_device_set_id, nullptr},
    Runner{&answer_device_unseal_vault_envelope, nullptr},
    Runner{&answer_device_sign_challenge, nullptr},
    Runner{&handle_device_get_stored_passphrase, nullptr},
    Runner{&handle_device_pin_seal_stored_passphrase, nullptr},
    Runner{&handle_device_pin_restore_stored_passphrase, nullptr},
    Runner{&handle_device_auth_store_get, nullptr},
    Runner{&handle_device_auth_store_set, nullptr},
    Runner{&handle_device_auth_store_clear, nullptr},
    Runner{&handle_device_refresh_token_get, nullptr},
    Runner{&handle_device_refresh_token_set, nullptr},
    Runner{&handle_device_refresh_token_remove, nullptr},
    Runner{&handle_device_refresh_token_clear, nullptr},
    Runner{&handle_device_seal_local_secret, nullptr},
    Runner{&handle_device_open_local_secret, nullptr},
    Runner{&handle_device_forget_account, nullptr},
    Runner{&handle_device_clear_session, nullptr},
    Runner{&handle_device_clear_identity, nullptr},
    Runner{&answer_webkit_sandbox_status, nullptr},
    Runner{&answer_reset_webkit_crypto_keychain, nullptr},
}};

constexpr bool runners_match_kinds() {
  for (std::size_t i = 0; i < kCommandCount; ++i) {
    const bool is_task = kCommands[i].kind == CommandKind::kTask;
    if ((kRunners[i].task != nullptr) != is_task || (kRunners[i].sync != nullptr) == is_task) {
      return false;
    }
  }
  return true;
}

static_assert(runners_match_kinds(), "every command runs by its kind");

runtime::Task<void> run_task(TaskCommand command, const CommandBodies& bodies,
                             runtime::Runtime& runtime, std::shared_ptr<Call> call) {
  co_await command(bodies, runtime, *call);
}

}  // namespace

bool CommandTable::dispatch_command(shell::CommandRequest&& request) {
  const auto id = find_command(request.name);
  if (!id) {
    return false;
  }
  const Runner& runner = kRunners[static_cast<std::size_t>(*id)];
  if (runner.task != nullptr) {
    // The task and the runtime's report of an abnormal end share the call, so a task that
    // throws or is dropped at shutdown still answers the page.
    auto call = std::make_shared<Call>(std::move(request));
    runtime_.spawn(run_task(runner.task, bodies_, runtime_, call),
                   [call](std::string failure) { call->fail(failure); });
    return true;
  }
  Call call(std::move(request));
  try {
    runner.sync(bodies_, call);
  } catch (const std::exception& error) {
    const std::string message = error.what();
    call.fail(text::command_panicked(call.command(), &message));
  } catch (...) {
    call.fail(text::command_panicked(call.command(), nullptr));
  }
  return true;
}

shell::CommandHandler CommandTable::forward_command_request() {
  return [this](shell::CommandRequest&& request) { return dispatch_command(std::move(request)); };
}

}  // namespace quelt::commands
