#pragma once
// The operations start-up and the setup step call in other features, gathered in one record.
//
// The composition root (main_linux.cpp) fills it with the real functions; tests fill it with
// fakes to watch the order of the steps. An empty member means the feature is absent from
// this build and its step is skipped.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/page_call.hpp"
#include "platform/process_env.hpp"
#include "platform/window.hpp"
#include "shell/app.hpp"
#include "util/result.hpp"

namespace quelt::app {

struct ShellServices {
  // When the process's own code began to run, where known; the first-paint line of the boot
  // log then counts from it.
  std::optional<std::chrono::steady_clock::time_point> process_started;
  // Waits up to `timeout` for process `pid` to end; true when it ended or cannot be opened.
  std::function<bool(std::uint32_t pid, std::chrono::milliseconds timeout)> wait_for_process_exit;
  // Stops this profile's leftover web-view processes; answers how many were stopped.
  std::function<Result<std::size_t>()> stop_leftover_webview_processes;
  // Logs the failure, writes boot_error.log, sets the reset marker and shows the start-up
  // error dialog (returns when the user closed it).
  std::function<void(std::string_view error)> report_startup_failure;

  // The single-instance callback: a later launch forwarded its arguments (program name first).
  std::function<void(const shell::AppHandle& app, std::vector<platform::OsString> args,
                     std::string cwd)>
      on_second_instance;
  // The window-event handler.
  std::function<void(const shell::AppHandle& app, platform::Window& window,
                     platform::WindowEvent& event)>
      on_window_event;
  // The program's command handler (the dispatcher of the 57 commands).
  shell::CommandHandler forward_command_request;
  // The shell's built-in command groups ("plugin:<group>|<command>").
  commands::DispatchPluginCommand dispatch_plugin_command;
  // Runs work on the asynchronous runtime's workers (content decoding); empty: inline.
  std::function<void(std::function<void()> work)> run_on_worker;

  // Bodies of the two detached start-up threads.
  std::function<void()> register_mail_client_at_startup;
  std::function<void()> refresh_launch_at_login_at_startup;

  // Builds the tray and its menu, storing them in TrayState and TrayMenuState. Answers whether
  // the tray icon itself was built; an error ends the setup step.
  std::function<Result<bool>(const shell::AppHandle& app)> build_tray;
  // Starts the boot watchdog thread.
  std::function<void(const shell::AppHandle& app)> spawn_boot_watchdog;
  // The main window's navigation, new-window and download handlers.
  std::function<platform::WindowHandlers(const shell::AppHandle& app)> make_window_handlers;
  // The main window's web process ended: recover the page, or tell the user.
  std::function<void(const shell::AppHandle& app, platform::Window& window,
                     std::string_view reason)>
      on_web_process_ended;
  // The setup step has built the main window: later launches that arrived before it are
  // handled now, in the order they came.
  std::function<void(const shell::AppHandle& app)> on_main_window_built;
  // Fits a new window to the screen it is on; the minimum size is in logical pixels.
  std::function<void(const shell::AppHandle& app, platform::Window& window, double min_width,
                     double min_height)>
      fit_window_to_screen;
};

}  // namespace quelt::app
