#include "main/shell_behaviour.hpp"

#include "boot_guard/system_tools.hpp"
#include "main/second_instance.hpp"
#include "main/tray.hpp"
#include "main/window_events.hpp"

namespace quelt::app {

ShellBehaviour::ShellBehaviour(platform::Platform& platform, const boot_guard::DataFolder& data,
                               ShellBehaviourPorts ports, boot_guard::RecoveryTexts texts)
    : ports_(ports),
      recovery_(data,
                boot_guard::Recovery::Ports{platform.process, platform.single_instance,
                                            ports.dialogs, ports.processes, ports.system_tools},
                std::move(texts)) {}

void ShellBehaviour::install(ShellServices& services) {
  services.wait_for_process_exit = [this](std::uint32_t pid, std::chrono::milliseconds timeout) {
    return recovery_.wait_for_process_exit(pid, timeout);
  };
  services.stop_leftover_webview_processes = [this]() -> Result<std::size_t> {
    if (auto stopped = boot_guard::stop_leftover_webview_processes(ports_.system_tools, true)) {
      return std::size_t{*stopped};
    }
    return fail("leftover webview processes could not be enumerated", ErrorKind::kUnavailable);
  };
  services.report_startup_failure = [this](std::string_view error) {
    recovery_.report_startup_failure(error);
  };
  services.on_second_instance = [this](const shell::AppHandle& app,
                                       std::vector<platform::OsString> args, std::string cwd) {
    on_second_instance(app, std::move(args), std::move(cwd), *this);
  };
  services.on_window_event = [this](const shell::AppHandle& app, platform::Window& window,
                                    platform::WindowEvent& event) {
    on_window_event(app, window, event, *this);
  };
  services.build_tray = [this](const shell::AppHandle& app) { return build_tray(app, *this); };
  services.spawn_boot_watchdog = [this](const shell::AppHandle& app) {
    watchdog_.spawn(app, recovery_, visibility_);
  };
}

}  // namespace quelt::app
