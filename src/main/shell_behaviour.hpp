#pragma once
// The shell's own behaviour around the main window: close-to-tray, second launches, the tray
// and its menu, the unread badge, the boot watchdog and the recovery actions, together with the
// ports they need beyond platform::Platform.
//
// The composition root builds one ShellBehaviour after the Platform and the DataFolder and
// before app_main, calls install() to fill the matching members of ShellServices, and
// destroys it before the ports (its destructor stops and joins the boot watchdog).

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "boot_guard/recovery.hpp"
#include "boot_guard/watchdog.hpp"
#include "boot_guard/web_process_recovery.hpp"
#include "boot_guard/window_visibility.hpp"
#include "main/shell_services.hpp"
#include "platform/dialogs.hpp"
#include "platform/processes.hpp"
#include "platform/system_tools.hpp"
#include "platform/tray_host.hpp"
#include "platform/window_state.hpp"
#include "util/guarded.hpp"

namespace quelt::app {

struct ShellBehaviourPorts {
  platform::Dialogs& dialogs;
  platform::Processes& processes;
  platform::SystemTools& system_tools;
  platform::WindowState& window_state;
  platform::TrayHost& tray;
  platform::TaskbarBadge& badge;
};

class ShellBehaviour {
 public:
  ShellBehaviour(platform::Platform& platform, const boot_guard::DataFolder& data,
                 ShellBehaviourPorts ports, boot_guard::RecoveryTexts texts = {});
  ShellBehaviour(const ShellBehaviour&) = delete;
  ShellBehaviour& operator=(const ShellBehaviour&) = delete;

  // Fills wait_for_process_exit, stop_leftover_webview_processes, report_startup_failure,
  // on_second_instance, on_main_window_built, on_window_event, build_tray,
  // spawn_boot_watchdog and on_web_process_ended.
  void install(ShellServices& services);

  ShellBehaviourPorts& ports() { return ports_; }
  boot_guard::Recovery& recovery() { return recovery_; }
  boot_guard::WindowVisibility& visibility() { return visibility_; }
  // The deep link most recently handed over by a later launch.
  Guarded<std::optional<std::string>>& current_deep_link() { return current_deep_link_; }
  // Whether the unread tray image is showing. Main thread only.
  bool& unread_flag() { return unread_flag_; }

  // A later launch that arrived before the setup step built the main window.
  struct HeldLaunch {
    std::vector<platform::OsString> args;
    std::string cwd;
  };
  // Launches waiting for the main window, oldest first; at most kMaxHeldLaunches, the oldest
  // dropped beyond. Main thread only.
  static constexpr std::size_t kMaxHeldLaunches = 64;
  void hold_launch(HeldLaunch launch);
  std::deque<HeldLaunch> take_held_launches() { return std::exchange(held_launches_, {}); }

 private:
  void on_web_process_ended(const shell::AppHandle& app, platform::Window& window,
                            std::string_view reason);

  ShellBehaviourPorts ports_;
  boot_guard::Recovery recovery_;
  boot_guard::WindowVisibility visibility_;
  boot_guard::WebProcessRestarts web_process_restarts_;
  Guarded<std::optional<std::string>> current_deep_link_;
  bool unread_flag_ = false;
  std::deque<HeldLaunch> held_launches_;
  // Last member: destroyed first, so the watchdog ends before anything it uses.
  boot_guard::BootWatchdog watchdog_;
};

}  // namespace quelt::app
