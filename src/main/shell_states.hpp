#pragma once
// Managed states of the shell itself: the tray, its menu and the close-to-tray choice.

#include <memory>
#include <optional>

#include "platform/tray.hpp"
#include "util/guarded.hpp"

namespace quelt::app {

// The tray icon, or nothing when the program has no tray.
struct TrayState {
  Guarded<std::shared_ptr<platform::TrayIcon>> icon;
};

// The six menu handles, in menu order of their roles.
struct TrayMenuItems {
  std::shared_ptr<platform::MenuEntry> show;
  std::shared_ptr<platform::MenuEntry> quit;
  std::shared_ptr<platform::MenuEntry> troubleshooting;
  std::shared_ptr<platform::MenuEntry> compat_on;
  std::shared_ptr<platform::MenuEntry> compat_off;
  std::shared_ptr<platform::MenuEntry> display_reset;
};

struct TrayMenuState {
  Guarded<std::optional<TrayMenuItems>> items;
};

// Whether closing the main window hides it to the tray; true at every launch.
struct CloseToTrayState {
  Guarded<bool> enabled{true};
};

}  // namespace quelt::app
