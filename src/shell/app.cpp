/*
 * Builds the application in two steps and keeps its table of open windows. AppBuilder collects
 * facilities, states and hooks; build() starts the shell, initialises the facilities and moves the
 * states and the command handler into one shared App, so both must be registered before it. run()
 * then enters the event loop and hands that App to the setup hook. The window table is guarded by
 * a mutex, filled by create_window() and emptied as destroy events arrive.
 */
#include "shell/app.hpp"

#include <cstdio>
#include <string>

#include "boot_guard/boot_state.hpp"

namespace quelt::shell {

App::App(platform::Platform& platform, const boot_guard::DataFolder& data, context::Context context,
         ManagedStates states, std::vector<std::string> facilities, CommandHandler command_handler)
    : platform_(platform),
      data_(data),
      context_(std::move(context)),
      states_(std::move(states)),
      facilities_(std::move(facilities)),
      command_handler_(std::move(command_handler)) {}

Result<std::shared_ptr<platform::Window>> App::create_window(const platform::WindowConfig& config,
                                                             platform::WindowHandlers handlers,
                                                             bool visible) {
  auto window = platform_.shell.create_window(config, std::move(handlers), visible);
  if (!window) {
    return window;
  }
  // Taken only after the shell has made the window, so a handler that calls window() during
  // creation does not block on this mutex.
  std::lock_guard<std::mutex> hold(windows_mutex_);
  // A second window with the same label replaces the first in the table; holders of the first keep
  // their own reference.
  windows_[config.label] = *window;
  return window;
}

std::shared_ptr<platform::Window> App::window(std::string_view label) const {
  std::lock_guard<std::mutex> hold(windows_mutex_);
  auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : found->second;
}

void App::forget_window(std::string_view label) {
  std::lock_guard<std::mutex> hold(windows_mutex_);
  if (auto found = windows_.find(label); found != windows_.end()) {
    windows_.erase(found);
  }
}

bool App::handle_command(CommandRequest&& request) {
  // Calling an empty std::function would throw. Without a handler no name is known, and the
  // request is left unmoved with the caller.
  if (!command_handler_) {
    return false;
  }
  return command_handler_(std::move(request));
}

void App::exit(int code) { platform_.shell.exit(code); }

boot_guard::BootState* App::watched_boot_state() { return state<boot_guard::BootState>(); }

AppBuilder& AppBuilder::facility(Facility facility) {
  facilities_.push_back(std::move(facility));
  return *this;
}

AppBuilder& AppBuilder::command_handler(CommandHandler handler) {
  command_handler_ = std::move(handler);
  return *this;
}

AppBuilder& AppBuilder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

AppBuilder& AppBuilder::window_event_handler(WindowEventHandler handler) {
  window_event_handler_ = std::move(handler);
  return *this;
}

Result<AppHandle> AppBuilder::build(context::Context context) {
  if (auto started = platform_.shell.start(); !started) {
    return fail(std::move(started.error()));
  }
  std::vector<std::string> ids;
  for (const auto& facility : facilities_) {
    if (facility.init) {
      if (auto status = facility.init(); !status) {
        return fail(std::move(status.error()));
      }
    }
    // A facility without an init step is still listed, so the ids match the registration order.
    ids.push_back(facility.id);
  }
  auto app = std::make_shared<App>(platform_, data_, std::move(context), std::move(states_),
                                   std::move(ids), std::move(command_handler_));
  if (window_event_handler_) {
    // The shell stores this lambda; a weak reference keeps it from prolonging the App's life.
    std::weak_ptr<App> weak = app;
    platform_.shell.set_window_event_handler(
        [handler = window_event_handler_, weak](platform::Window& window,
                                                platform::WindowEvent& event) {
          // The program's handler runs before the entry is removed, so during a destroy event it
          // can still find the window by its label.
          handler(window, event);
          if (event.kind == platform::WindowEvent::Kind::kDestroyed) {
            if (auto strong = weak.lock()) {
              strong->forget_window(window.label());
            }
          }
        });
  }
  return app;
}

int AppBuilder::run(const AppHandle& app, const std::function<void()>& run_event) {
  (void)run_event;  // the program reacts to no run event of its own
  // The lambda reads setup_ through `this`, so the builder must stay alive until the loop has run
  // it.
  return platform_.shell.run([this, app] {
    if (!setup_) {
      return;
    }
    if (auto status = setup_(app); !status) {
      std::fprintf(stderr, "quelt-mail: setup failed: %s\n", status.error().text.c_str());
      platform_.shell.exit(1);
    }
  });
}

}  // namespace quelt::shell
