#pragma once
// A running application on the memory platform with the shell behaviour's fakes: the managed
// states start-up registers and a "main" window.

#include <memory>
#include <string>
#include <vector>

#include "boot_guard/boot_state.hpp"
#include "boot_guard/data_folder.hpp"
#include "default_mail/mailto_argument.hpp"
#include "mail_notification/notification_argument.hpp"
#include "main/shell_behaviour.hpp"
#include "main/shell_states.hpp"
#include "main/startup_fixture.hpp"
#include "platform/memory/dialogs_memory.hpp"
#include "platform/memory/memory_platform.hpp"
#include "platform/memory/processes_memory.hpp"
#include "platform/memory/system_tools_memory.hpp"
#include "platform/memory/tray_host_memory.hpp"
#include "platform/memory/window_state_memory.hpp"
#include "shell/app.hpp"

namespace quelt::testing {

class ShellFixture : public StartupFixture {
 public:
  ShellFixture() {
    memory.process.arguments = {"quelt-mail", "--autostart"};
    memory.process.executable = "/opt/quelt/quelt-mail";
  }

  // Builds the application with the states start-up registers and, unless told otherwise, the
  // main window.
  void start(bool with_main_window = true) {
    shell::ManagedStates states;
    states.manage(std::make_shared<app::TrayState>());
    states.manage(std::make_shared<app::TrayMenuState>());
    states.manage(std::make_shared<app::CloseToTrayState>());
    states.manage(std::make_shared<boot_guard::BootState>(memory.clock.steady_now()));
    states.manage(std::make_shared<default_mail::PendingMailto>());
    states.manage(std::make_shared<mail_notification::PendingNotificationOpen>());
    context::Context context;
    context.config.product_name = "Quelt Mail";
    context.config.deep_link_schemes = {"quelt"};
    application = std::make_shared<shell::App>(ports, data, std::move(context), std::move(states),
                                               std::vector<std::string>{}, nullptr);
    if (with_main_window) {
      (void)application->create_window(main_window_config(), {}, true);
    }
  }

  static platform::WindowConfig main_window_config() {
    platform::WindowConfig config;
    config.label = "main";
    config.title = "Quelt Mail";
    return config;
  }

  platform::memory::MemoryWindow& main_window() { return *memory.shell.windows.at(0); }
  boot_guard::BootState& boot() { return *application->state<boot_guard::BootState>(); }

  bool marker(std::string_view name) const { return data.marker_exists(name); }

  platform::memory::MemoryDialogs dialogs;
  platform::memory::MemoryProcesses processes;
  platform::memory::MemorySystemTools tools;
  platform::memory::MemoryWindowState window_state;
  platform::memory::MemoryTrayHost tray;
  platform::memory::MemoryTaskbarBadge badge;
  app::ShellBehaviour behaviour{
      ports, data, app::ShellBehaviourPorts{dialogs, processes, tools, window_state, tray, badge}};
  shell::AppHandle application;
};

}  // namespace quelt::testing
