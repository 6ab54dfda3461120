#pragma once
// The composition root of the Linux desktop program: builds the real ports, wires the features
// and runs start-up. The executable's main() calls it; end-to-end probes call it with a hook.

#include <filesystem>
#include <functional>

#include "platform/linux/web_sandbox_linux.hpp"

namespace quelt::platform::linux_adapter {

class GtkShellHost;

struct DesktopProgramOptions {
  // Runs once the shell exists, before start-up; only end-to-end probes set it.
  std::function<void(GtkShellHost& shell)> customize_for_testing;
  // Where bubblewrap is looked for; end-to-end probes point it elsewhere to run without it.
  std::filesystem::path bubblewrap = kBubblewrapPath;
};

int run_desktop_program(int argc, char** argv, const DesktopProgramOptions& options = {});

}  // namespace quelt::platform::linux_adapter
