#pragma once
// The window-event handler (close-to-tray, geometry saved on focus loss, the visibility
// snapshot for the watchdog) and show_main_window. Main thread only.

#include "main/shell_behaviour.hpp"
#include "platform/window.hpp"
#include "shell/app.hpp"

namespace quelt::app {

// Focus lost: saves the window state (size, position, maximized). Close requested: hides the
// window to the tray instead when the page has painted, close-to-tray is on and a tray exists.
// State changes and destruction keep the visibility snapshot current. Errors are ignored.
void on_window_event(const shell::AppHandle& app, platform::Window& window,
                     platform::WindowEvent& event, ShellBehaviour& behaviour);

// Shows, unminimizes and focuses the window labelled "main"; each step is tried even when an
// earlier one failed. Nothing happens without such a window.
void show_main_window(const shell::App& app);

}  // namespace quelt::app
