#pragma once
// Where the running program lives, as launch at login writes it into the "Run" value:
// "\"<path>\" --autostart". Any thread.

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/process_env.hpp"
#include "util/result.hpp"

namespace quelt::launch_at_login {

inline constexpr std::string_view kAutostartSwitch = "--autostart";

// The running executable's path, as the system gives it, when it is absolute and names an
// existing file that is not a folder ("the app's location could not be confirmed" otherwise);
// a leading verbatim prefix ("\\?\") is looked through for the checks. The system's text when
// the path cannot be asked.
Result<std::filesystem::path> confirmed_app_location(platform::ProcessEnv& process);
// "\"<path>\" --autostart" with a leading verbatim prefix removed once, or "the app's location
// is not valid text" (not Unicode) or "the app's location is not supported" (empty, a double
// quote, a control character).
Result<std::string> login_command_line(platform::ProcessEnv& process);

}  // namespace quelt::launch_at_login
