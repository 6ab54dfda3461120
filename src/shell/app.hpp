#pragma once
// The running application: its ports, context, managed states, windows and command handler.
//
// Created once by AppBuilder::build and shared as std::shared_ptr<App> (the "application
// handle") with every thread that needs it; it lives until the process ends.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "boot_guard/data_folder.hpp"
#include "boot_guard/watchdog.hpp"
#include "context/context.hpp"
#include "platform/platform.hpp"
#include "shell/command_request.hpp"
#include "shell/managed_states.hpp"
#include "util/result.hpp"

namespace quelt::shell {

class App;

using AppHandle = std::shared_ptr<App>;
using SetupHook = std::function<Status(const AppHandle& app)>;
using WindowEventHandler =
    std::function<void(platform::Window& window, platform::WindowEvent& event)>;

// A facility of the shell, initialised in registration order while the application is built.
struct Facility {
  std::string id;
  // May be empty. An error stops the build. Runs on the main thread.
  std::function<Status()> init;
};

class App final : public boot_guard::WatchedApp {
 public:
  App(platform::Platform& platform, const boot_guard::DataFolder& data, context::Context context,
      ManagedStates states, std::vector<std::string> facilities, CommandHandler command_handler);

  platform::Platform& platform() { return platform_; }
  // The data folder with the boot log and markers.
  const boot_guard::DataFolder& data() const { return data_; }
  context::Context& context() { return context_; }
  const context::Context& context() const { return context_; }
  ManagedStates& states() { return states_; }
  template <class T>
  T* state() const {
    return states_.get<T>();
  }
  const std::vector<std::string>& facilities() const { return facilities_; }

  // Main thread. Builds a window and keeps it under its label.
  Result<std::shared_ptr<platform::Window>> create_window(const platform::WindowConfig& config,
                                                          platform::WindowHandlers handlers,
                                                          bool visible);
  // The window with this label, or nullptr.
  std::shared_ptr<platform::Window> window(std::string_view label) const;
  void forget_window(std::string_view label);

  // Hands a page call to the program's command handler; false when the name is not one of its
  // commands (the request is then released without a reply).
  bool handle_command(CommandRequest&& request);

  // Ends the event loop and the process with `code`. Any thread.
  void exit(int code) override;

  platform::Clock& watch_clock() override { return platform_.clock; }
  boot_guard::BootState* watched_boot_state() override;

 private:
  platform::Platform& platform_;
  const boot_guard::DataFolder& data_;
  context::Context context_;
  ManagedStates states_;
  std::vector<std::string> facilities_;
  CommandHandler command_handler_;
  mutable std::mutex windows_mutex_;
  std::map<std::string, std::shared_ptr<platform::Window>, std::less<>> windows_;
};

class AppBuilder {
 public:
  AppBuilder(platform::Platform& platform, const boot_guard::DataFolder& data)
      : platform_(platform), data_(data) {}

  AppBuilder& facility(Facility facility);
  template <class T>
  T& manage(std::shared_ptr<T> state) {
    return states_.manage(std::move(state));
  }
  const ManagedStates& states() const { return states_; }
  AppBuilder& command_handler(CommandHandler handler);
  AppBuilder& setup(SetupHook hook);
  AppBuilder& window_event_handler(WindowEventHandler handler);

  // Initialises the facilities in registration order and creates the application.
  Result<AppHandle> build(context::Context context);

  // Runs the event loop; the setup hook runs once when the loop is ready. A failing setup
  // hook ends the process with code 1 and its error on stderr. Returns the loop's exit code.
  int run(const AppHandle& app, const std::function<void()>& run_event);

 private:
  platform::Platform& platform_;
  const boot_guard::DataFolder& data_;
  std::vector<Facility> facilities_;
  ManagedStates states_;
  CommandHandler command_handler_;
  SetupHook setup_;
  WindowEventHandler window_event_handler_;
};

}  // namespace quelt::shell
