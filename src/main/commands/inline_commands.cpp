// The shell's commands answered inside the dispatcher: boot progress, tray labels, close to
// tray, window requests, the unread badge, the hand-over queues and the fixed answers.

#include "boot_guard/boot_state.hpp"
#include "default_mail/mailto_argument.hpp"
#include "mail_notification/notification_argument.hpp"
#include "main/commands/command_texts.hpp"
#include "main/commands/commands.hpp"
#include "main/shell_states.hpp"

namespace quelt::commands {
namespace {

// The entry may be null, which is skipped. The result of `set_text` is dropped on purpose so that
// one refusal cannot end the caller's sequence.
void relabel(const std::shared_ptr<platform::MenuEntry>& entry, const std::string& label) {
  if (entry) {
    (void)entry->set_text(label);
  }
}

}  // namespace

void answer_frontend_ready(const CommandBodies& /*bodies*/, Call& call) {
  // The state pointer may be used only after `parameters_ok`, since a failed lookup is reported
  // there and not by an exception or a null check.
  auto* boot = call.state<boot_guard::BootState>();
  if (!call.parameters_ok()) {
    return;
  }
  boot_guard::mark_script_ran(*boot, call.app().data());
  call.reply(write_null());
}

void answer_frontend_painted(const CommandBodies& /*bodies*/, Call& call) {
  auto* boot = call.state<boot_guard::BootState>();
  if (!call.parameters_ok()) {
    return;
  }
  // The same state and data as in `answer_frontend_ready`, but the painted mark is set, which is a
  // later stage than the script having run.
  boot_guard::mark_painted(*boot, call.app().data());
  call.reply(write_null());
}

void answer_set_tray_labels(const CommandBodies& /*bodies*/, Call& call) {
  auto* menu = call.state<app::TrayMenuState>();
  // The labels are decoded in full before the lock is taken, so a malformed argument changes no
  // menu item.
  const TrayLabels labels = call.tray_labels("labels");
  if (!call.parameters_ok()) {
    return;
  }
  // A poisoned lock or a menu that was never built changes nothing; a refused item does not
  // keep the others from being relabelled.
  if (auto held = menu->items.lock(); held && **held) {
    // The three stars go through the lock result, the guard and the menu that may not be there.
    // The condition above has checked the first and the last.
    const app::TrayMenuItems& items = ***held;
    // `held` lives to the end of this block, so all six entries are relabelled under one lock.
    relabel(items.show, labels.show);
    relabel(items.quit, labels.quit);
    relabel(items.troubleshooting, labels.troubleshooting);
    relabel(items.compat_on, labels.compat_on);
    relabel(items.compat_off, labels.compat_off);
    relabel(items.display_reset, labels.display_reset);
  }
  call.reply(write_null());
}

void answer_set_close_to_tray(const CommandBodies& /*bodies*/, Call& call) {
  auto* close_to_tray = call.state<app::CloseToTrayState>();
  const bool enabled = call.boolean("enabled");
  if (!call.parameters_ok()) {
    return;
  }
  // If the lock cannot be had, the earlier setting stays and the reply is still null.
  if (auto held = close_to_tray->enabled.lock()) {
    **held = enabled;
  }
  call.reply(write_null());
}

void answer_set_hide_dock_on_close(const CommandBodies& /*bodies*/, Call& call) {
  (void)call.boolean("enabled");
  // The argument is read only to be checked: a malformed `enabled` gets the parameter failure, a
  // valid one gets the macOS message below.
  if (!call.parameters_ok()) {
    return;
  }
  call.fail(text::kDockOnlyOnMacos);
}

void answer_hide_dock_on_close_supported(const CommandBodies& /*bodies*/, Call& call) {
  call.reply(write_bool(false));
}

void answer_set_content_protection(const CommandBodies& /*bodies*/, Call& call) {
  auto window = call.window();
  const bool enabled = call.boolean("enabled");
  if (!call.parameters_ok()) {
    return;
  }
  // The window does the work itself, with no body in between, and its failure is passed to the
  // page.
  call.reply(written(window->set_content_protection(enabled), write_null));
}

void answer_print_webview(const CommandBodies& /*bodies*/, Call& call) {
  auto window = call.window();
  if (!call.parameters_ok()) {
    return;
  }
  call.reply(written(window->print(), write_null));
}

void answer_set_unread_badge(const CommandBodies& bodies, Call& call) {
  auto window = call.window();
  const std::uint32_t count = call.u32("count");
  if (!call.parameters_ok() || !call.available(bodies.apply_unread_badge)) {
    return;
  }
  // The count goes on unchanged, zero included; the body decides how zero is shown.
  call.reply(written(bodies.apply_unread_badge(call.app(), std::move(window), count), write_null));
}

void answer_take_pending_mailto(const CommandBodies& /*bodies*/, Call& call) {
  auto* pending = call.state<default_mail::PendingMailto>();
  if (!call.parameters_ok()) {
    return;
  }
  // Taking empties the queue, so each waiting entry is handed to the page once. With nothing
  // waiting the reply is an empty array.
  call.reply(write_string_array(pending->take_all()));
}

void answer_take_pending_notification_open(const CommandBodies& /*bodies*/, Call& call) {
  auto* pending = call.state<mail_notification::PendingNotificationOpen>();
  if (!call.parameters_ok()) {
    return;
  }
  // Taking also clears the value: a second call with no new notification in between replies null.
  call.reply(write_string_or_null(pending->take()));
}

void answer_webkit_sandbox_status(const CommandBodies& /*bodies*/, Call& call) {
  // A constant record: enabled, the platform default as the reason and no detail. Nothing is
  // probed when the command runs.
  call.reply(write_record(SandboxStatus{
      .enabled = true, .reason = SandboxReason::kPlatformDefault, .detail = std::nullopt}));
}

void answer_reset_webkit_crypto_keychain(const CommandBodies& /*bodies*/, Call& call) {
  call.reply(write_bool(false));
}

}  // namespace quelt::commands
