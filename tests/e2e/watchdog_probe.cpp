// The real program, except that its main thread gets stuck while the main window is being
// built when the file named by QUELT_E2E_BLOCK_ONCE exists (the file is removed first, so the
// launch that the watchdog starts next runs normally). The boot watchdog then has to reach
// the user while the main thread can do nothing.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/linux/program/desktop_program_linux.hpp"
#include "platform/linux/shell_host_linux.hpp"

int main(int argc, char** argv) {
  quelt::platform::linux_adapter::DesktopProgramOptions options;
  options.customize_for_testing = [](quelt::platform::linux_adapter::GtkShellHost& shell) {
    shell.set_window_built_hook([](const std::string&, void*) {
      const char* flag = std::getenv("QUELT_E2E_BLOCK_ONCE");
      std::error_code ec;
      if (flag != nullptr && std::filesystem::remove(flag, ec)) {
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
      }
    });
  };
  return quelt::platform::linux_adapter::run_desktop_program(argc, argv, options);
}
