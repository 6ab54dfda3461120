#pragma once
// The setup step: runs once inside the event loop, before any window exists, and creates the
// tray, the watchdog and the main window.

#include <vector>

#include "main/shell_services.hpp"
#include "platform/process_env.hpp"
#include "shell/app.hpp"
#include "util/result.hpp"

namespace quelt::app {

// True when an argument after the program name is exactly "--autostart".
bool launched_at_login(const std::vector<platform::OsString>& args);

// An error ends the process (the shell treats it as fatal).
Status setup_app(const shell::AppHandle& app, const ShellServices& services);

}  // namespace quelt::app
