#pragma once
// The unread badge: a dot on the tray image while anything is unread, and the number on the
// window's taskbar entry. Main thread only (the set_unread_badge command).

#include <cstdint>

#include "main/shell_behaviour.hpp"
#include "platform/window.hpp"
#include "shell/app.hpp"
#include "util/result.hpp"

namespace quelt::app {

// Switches the tray image when the unread state changes (the flag follows only a successful
// change, so a failed one is retried next time), then sets badge min(count, 100) on `window`
// or clears it for 0. Fails with the decoder's or the shell's text for the overlay only.
Status apply_unread_badge(shell::App& app, platform::Window& window, std::uint32_t count,
                          ShellBehaviour& behaviour);

}  // namespace quelt::app
