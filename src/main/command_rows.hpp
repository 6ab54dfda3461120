#pragma once
// The rows of the shell's own commands: boot progress, the tray and its menu, close to tray,
// window requests, the unread badge, the two settings files and the fixed answers of this
// platform.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "boot_guard/data_folder.hpp"
#include "commands/command_row.hpp"
#include "commands/replies.hpp"
#include "platform/process_env.hpp"
#include "platform/registry.hpp"
#include "platform/window.hpp"
#include "runtime/ordered_queue.hpp"
#include "shell/app.hpp"
#include "util/result.hpp"

namespace quelt::app {

// What the shell's command bodies use; everything must outlive the command table.
struct ShellCommandPorts {
  const boot_guard::DataFolder& data;
  platform::ProcessEnv& process;
  // Launch at login is read from it (launch_at_login_status, set_start_minimized).
  platform::Registry& registry;
  // Tray image and taskbar badge of the calling window (unread_badge.hpp); empty: the command
  // answers "set_unread_badge is not available in this build".
  std::function<Status(shell::App& app, platform::Window& window, std::uint32_t count)>
      apply_unread_badge;
  // Whether the web view really runs sandboxed, and why (decided by the platform at start-up;
  // the first call may wait for that decision).
  std::function<commands::SandboxStatus()> sandbox_status;
  // Where the settings rows that read the registry (launch_at_login_status,
  // set_start_minimized) run, in the order of the calls: the registry may wait on its lock or
  // the disk, which the main thread must never do. Empty: on the main thread.
  std::shared_ptr<runtime::OrderedQueue> settings_queue = nullptr;
};

std::vector<commands::CommandRow> command_rows(ShellCommandPorts ports);

}  // namespace quelt::app
