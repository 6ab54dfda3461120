#include "main/window_events.hpp"

#include "boot_guard/boot_state.hpp"
#include "main/shell_states.hpp"

namespace quelt::app {
namespace {

// An unreadable (poisoned) choice counts as on.
bool close_to_tray_enabled(shell::App& app) {
  auto* state = app.state<CloseToTrayState>();
  if (state == nullptr) {
    return true;
  }
  auto locked = state->enabled.lock();
  return !locked || **locked;
}

// An unreadable (poisoned) tray slot counts as holding a tray.
bool has_tray(shell::App& app) {
  auto* state = app.state<TrayState>();
  if (state == nullptr) {
    return false;
  }
  auto locked = state->icon.lock();
  return !locked || **locked != nullptr;
}

}  // namespace

void on_window_event(const shell::AppHandle& app, platform::Window& window,
                     platform::WindowEvent& event, ShellBehaviour& behaviour) {
  using Kind = platform::WindowEvent::Kind;
  auto& window_state = behaviour.ports().window_state;
  switch (event.kind) {
    case Kind::kFocusChanged:
      if (!event.focused) {
        (void)window_state.save(platform::kTrackedWindowState);
      }
      return;
    case Kind::kCloseRequested: {
      auto* boot = app->state<boot_guard::BootState>();
      if (boot == nullptr || !boot->painted.load()) return;
      if (!close_to_tray_enabled(*app)) return;
      if (!has_tray(*app)) return;
      if (event.prevent_close != nullptr) {
        *event.prevent_close = true;
      }
      (void)window_state.save(platform::kTrackedWindowState);
      (void)window.hide();
      return;
    }
    case Kind::kStateChanged:
      behaviour.visibility().update(window.label(), event.visible, event.minimized, event.title);
      return;
    case Kind::kDestroyed:
      behaviour.visibility().forget(window.label());
      return;
    case Kind::kOther:
      return;
  }
}

void show_main_window(const shell::App& app) {
  auto window = app.window("main");
  if (!window) {
    return;
  }
  (void)window->show();
  (void)window->unminimize();
  (void)window->set_focus();
}

}  // namespace quelt::app
