/*
 * Connects the shell's service callbacks to the objects that do the work. install() fills the
 * callbacks with lambdas that lead to the recovery, the watchdog, the tray and the handling of
 * later launches, all sharing the state of this one object. Launches that come too early are
 * queued by hold_launch and replayed once the main window is built. When a web process ends, the
 * page is reloaded as long as the restart limiter allows it; after that the user is told and the
 * app exits.
 */
#include "main/shell_behaviour.hpp"

#include "boot_guard/system_tools.hpp"
#include "main/second_instance.hpp"
#include "main/tray.hpp"
#include "main/window_events.hpp"

namespace quelt::app {

// The ports are references, so the objects behind them must outlive this one.
ShellBehaviour::ShellBehaviour(platform::Platform& platform, const boot_guard::DataFolder& data,
                               ShellBehaviourPorts ports, boot_guard::RecoveryTexts texts)
    : ports_(ports),
      recovery_(data,
                boot_guard::Recovery::Ports{platform.process, platform.single_instance,
                                            ports.dialogs, ports.processes, ports.system_tools},
                std::move(texts)) {}

// The lambdas hold a bare `this`, so none of the filled services may be called after this object
// is destroyed. Copying is deleted, which keeps a copy from leaving them tied to the wrong object.
void ShellBehaviour::install(ShellServices& services) {
  services.wait_for_process_exit = [this](std::uint32_t pid, std::chrono::milliseconds timeout) {
    return recovery_.wait_for_process_exit(pid, timeout);
  };
  services.stop_leftover_webview_processes = [this]() -> Result<std::size_t> {
    // An empty answer means the processes could not be listed and becomes an error; a count of
    // zero is a success with nothing to stop.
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
    // Passes this object along, so that a launch arriving before the window can be put in its
    // queue.
    on_second_instance(app, std::move(args), std::move(cwd), *this);
  };
  services.on_main_window_built = [this](const shell::AppHandle& app) {
    handle_held_launches(app, *this);
  };
  services.on_window_event = [this](const shell::AppHandle& app, platform::Window& window,
                                    platform::WindowEvent& event) {
    on_window_event(app, window, event, *this);
  };
  services.build_tray = [this](const shell::AppHandle& app) { return build_tray(app, *this); };
  services.spawn_boot_watchdog = [this](const shell::AppHandle& app) {
    watchdog_.spawn(app, recovery_, visibility_);
  };
  services.on_web_process_ended = [this](const shell::AppHandle& app, platform::Window& window,
                                         std::string_view reason) {
    on_web_process_ended(app, window, reason);
  };
}

void ShellBehaviour::hold_launch(HeldLaunch launch) {
  // Room is made before adding, so the queue never exceeds its limit: with 64 launches held, the
  // 65th pushes out the first.
  if (held_launches_.size() >= kMaxHeldLaunches) {
    held_launches_.pop_front();
  }
  held_launches_.push_back(std::move(launch));
}

void ShellBehaviour::on_web_process_ended(const shell::AppHandle& app, platform::Window& window,
                                          std::string_view reason) {
  const auto& data = recovery_.data();
  data.append_boot_log("web process ended: " + std::string(reason));
  // Judged by the steady clock, so changing the system time does not affect the decision.
  if (web_process_restarts_.may_reload(app->platform().clock.steady_now())) {
    // The new web process is handed the invoke key and asks for a page pipe of its own.
    data.append_boot_log("reloading the page in a new web process");
    // A reload that fails is only logged; it does not lead on to the closing path below.
    if (auto reloaded = window.reload(); !reloaded) {
      data.append_boot_log("could not reload the page: " + reloaded.error().text);
    }
    return;
  }
  // The posted task carries its own copy of the reason, because the view may no longer be valid
  // when it runs.
  data.append_boot_log("web process keeps ending, closing");
  // Out of the web view's signal: the dialog runs a loop of its own.
  app->platform().shell.event_loop().post(
      [weak = std::weak_ptr<shell::App>(app), this, last = std::string(reason)] {
        recovery_.report_web_process_failure(last);
        // The app is locked only after the report has returned, so the waiting task does not keep
        // it alive; if it is gone by then, there is nothing left to exit.
        if (auto alive = weak.lock()) alive->exit(0);
      });
}

}  // namespace quelt::app
