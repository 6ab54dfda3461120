#pragma once
// What the running instance does with a later launch's command line. Main thread only.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "main/shell_behaviour.hpp"
#include "platform/process_env.hpp"
#include "shell/app.hpp"

namespace quelt::app {

inline constexpr std::string_view kDeepLinkEvent = "deep-link://new-url";

// The deep-link URL a forwarded command line carries: exactly one argument after the program
// name that parses as a URL whose scheme is one of `schemes` (lower case). Answers the
// serialised URL.
std::optional<std::string> deep_link_argument(const std::vector<platform::OsString>& args,
                                              const std::vector<std::string>& schemes);

// The deep-link facility's handling of a command line: records the URL as the current deep
// link and emits "deep-link://new-url" with a list holding it. Other lists are ignored.
void handle_deep_link_arguments(shell::App& app, const std::vector<platform::OsString>& args,
                                ShellBehaviour& behaviour);

// A later launch handed over `args` (program name first) and its working folder (unused):
// deep link, mailto link and notification activation are delivered, a hidden page is reloaded
// so it collects them, and the main window is brought back. A launch at login that carries
// nothing else changes nothing. A launch that arrives before the setup step has built the main
// window is held until it has (handle_held_launches); one that finds the main window gone is
// dropped.
void on_second_instance(const shell::AppHandle& app, std::vector<platform::OsString> args,
                        std::string cwd, ShellBehaviour& behaviour);

// The setup step built the main window: the launches held until then, in the order they came.
void handle_held_launches(const shell::AppHandle& app, ShellBehaviour& behaviour);

}  // namespace quelt::app
