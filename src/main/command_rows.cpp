/*
 * Builds the table that ties the shell's command names to their parameter lists and bodies. Each
 * row declares the states and page arguments it needs, and its body receives them in that same
 * order. The tray, its menu and the close-to-tray flag live in states guarded by locks, so those
 * bodies take the lock first and leave things as they are when that fails. Rows that read the
 * registry are wrapped to run on the settings queue, and the badge row is chosen while the table
 * is built.
 */
#include "main/command_rows.hpp"

#include <memory>
#include <string>

#include "boot_guard/boot_state.hpp"
#include "commands/command_texts.hpp"
#include "main/settings_files.hpp"
#include "main/shell_states.hpp"

namespace quelt::app {
namespace {

using commands::handler;
using commands::inline_command;
using commands::params;
using commands::TrayLabels;
using commands::WindowHandle;
namespace param = commands::param;

// A null entry is skipped, so one missing menu item does not stop the caller from setting the
// rest.
void relabel(const std::shared_ptr<platform::MenuEntry>& entry, const std::string& label) {
  if (entry) {
    (void)entry->set_text(label);
  }
}

// A poisoned lock or a menu that was never built changes nothing; a refused item does not keep
// the others from being relabelled.
void set_tray_labels(TrayMenuState& menu, const TrayLabels& labels) {
  // `held` is the lock attempt, `**held` the guarded pointer and `***held` the items, so the tests
  // must stay in this order. The lock is kept to the end of the block, which puts all six labels
  // under one hold.
  if (auto held = menu.items.lock(); held && **held) {
    const TrayMenuItems& items = ***held;
    relabel(items.show, labels.show);
    relabel(items.quit, labels.quit);
    relabel(items.troubleshooting, labels.troubleshooting);
    relabel(items.compat_on, labels.compat_on);
    relabel(items.compat_off, labels.compat_off);
    relabel(items.display_reset, labels.display_reset);
  }
}

// A poisoned lock changes nothing; a refusal of the tray is not the page's concern.
template <class Change>
void change_tray_icon(TrayState& tray, Change change) {
  // `change` runs while the icon's lock is held, so it must not lock `tray.icon` again.
  if (auto held = tray.icon.lock(); held && **held) {
    (void)change(***held);
  }
}

}  // namespace

std::vector<commands::CommandRow> command_rows(ShellCommandPorts ports) {
  // These locals are references to the caller's objects, so a row that captures `&data` still
  // refers to the real folder after this function returns. Capturing `ports` itself by reference
  // would dangle, because it is a by-value parameter.
  const boot_guard::DataFolder& data = ports.data;
  platform::ProcessEnv& process = ports.process;
  platform::Registry& registry = ports.registry;
  auto badge = std::move(ports.apply_unread_badge);
  using commands::not_built;
  // The lambda holds its own share of the queue. With a queue, a launch_at_login_status sent after
  // set_start_minimized runs after that write; without one the row comes back unchanged.
  const auto off_the_main_thread = [queue = ports.settings_queue](commands::CommandRow row) {
    return queue ? commands::in_order_on(queue, std::move(row)) : row;
  };

  std::vector<commands::CommandRow> rows = {
      inline_command("frontend_ready", params(param::state<boot_guard::BootState>()),
                     [&data](boot_guard::BootState& boot) { mark_script_ran(boot, data); }),
      inline_command("frontend_painted", params(param::state<boot_guard::BootState>()),
                     [&data](boot_guard::BootState& boot) { mark_painted(boot, data); }),
      handler("set_tray_visible", params(param::state<TrayState>(), param::boolean("visible")),
              [](TrayState& tray, bool visible) {
                // Capturing `visible` by reference is fine here because change_tray_icon calls the
                // lambda before it returns and does not store it.
                change_tray_icon(
                    tray, [&](platform::TrayIcon& icon) { return icon.set_visible(visible); });
              }),
      handler("set_tray_tooltip", params(param::state<TrayState>(), param::text("tooltip")),
              [](TrayState& tray, const std::string& tooltip) {
                change_tray_icon(
                    tray, [&](platform::TrayIcon& icon) { return icon.set_tooltip(tooltip); });
              }),
      inline_command("set_tray_labels",
                     params(param::state<TrayMenuState>(), param::tray_labels("labels")),
                     set_tray_labels),
      inline_command("set_close_to_tray",
                     params(param::state<CloseToTrayState>(), param::boolean("enabled")),
                     [](CloseToTrayState& close_to_tray, bool enabled) {
                       // A failed lock keeps the previous setting, and the page is not told, since
                       // this body returns nothing.
                       if (auto held = close_to_tray.enabled.lock()) {
                         **held = enabled;
                       }
                     }),
      inline_command(
          "set_hide_dock_on_close", params(param::boolean("enabled")),
          [](bool) -> Status { return fail(std::string(commands::text::kDockOnlyOnMacos)); }),
      inline_command("hide_dock_on_close_supported", params(), [] { return false; }),
      inline_command("set_content_protection", params(param::window(), param::boolean("enabled")),
                     [](const WindowHandle& window, bool enabled) {
                       // Unlike the tray rows, this one returns the window's own result, so a
                       // refusal reaches the page.
                       return window->set_content_protection(enabled);
                     }),
      inline_command("print_webview", params(param::window()),
                     [](const WindowHandle& window) { return window->print(); }),
      off_the_main_thread(handler("set_start_minimized", params(param::boolean("enabled")),
                                  [&data, &process, &registry](bool enabled) {
                                    // The process id is asked for when the command runs, not when
                                    // the table is built.
                                    return write_start_minimized(enabled, data,
                                                                 process.current_pid(), registry);
                                  })),
      off_the_main_thread(
          handler("launch_at_login_status", params(),
                  [&data, &registry] { return launch_at_login_status(registry, data); })),
      handler("get_interface_zoom", params(), [&data] { return read_interface_zoom(data); }),
      handler("set_interface_zoom", params(param::window(), param::number("zoom")),
              [&data, &process](const WindowHandle& window, double zoom) {
                return apply_interface_zoom(*window, zoom, data, process.current_pid());
              }),
      inline_command("webkit_sandbox_status", params(),
                     [status = ports.sandbox_status] { return status(); }),
      inline_command("reset_webkit_crypto_keychain", params(), [] { return false; }),
  };
  // The application handle is no parameter the page can get wrong: it only reaches the tray.
  const auto unread_badge = params(param::window(), param::u32("count"), param::app());
  // Both branches share this parameter list, so the command declares the same arguments whether or
  // not a badge port was given.
  if (badge) {
    // The row keeps its own copy of `badge`. Parameters arrive as window, count, app, while the
    // port takes app, window, count, so the body reorders them.
    rows.push_back(inline_command("set_unread_badge", unread_badge,
                                  [badge](const WindowHandle& window, std::uint32_t count,
                                          shell::App& app) { return badge(app, *window, count); }));
  } else {
    rows.push_back(inline_command("set_unread_badge", unread_badge, not_built));
  }
  return rows;
}

}  // namespace quelt::app
