#pragma once
// The setup step: runs once inside the event loop, before any window exists, and creates the
// tray, the watchdog and the main window.

#include <optional>
#include <vector>

#include "main/shell_services.hpp"
#include "platform/process_env.hpp"
#include "shell/app.hpp"
#include "util/result.hpp"

namespace quelt::app {

// True when an argument after the program name is exactly "--autostart".
bool launched_at_login(const std::vector<platform::OsString>& args);

// A configured minimum inner size (logical pixels) as window fitting takes it: fractions kept;
// none, not finite or not positive is 0 (no minimum).
double configured_minimum_size(const std::optional<double>& value);

// An error ends the process (the shell treats it as fatal).
Status setup_app(const shell::AppHandle& app, const ShellServices& services);

}  // namespace quelt::app
