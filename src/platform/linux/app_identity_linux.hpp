#pragma once
// How the desktop recognises the program: its program name and window class (which launchers
// match against the desktop entry's StartupWMClass), its icon in the user's icon theme, and
// the windows' default icon.

#include <filesystem>
#include <string>

#include "util/result.hpp"

namespace quelt::platform::linux_adapter {

// Program name and window class (WM_CLASS on X11, the application id on Wayland). Call on the
// main thread before the toolkit starts.
void set_program_identity(const std::string& identifier);

// The application icon as every window's default icon. Main thread, after the toolkit started.
void set_default_window_icon();

// Writes the application icon into `data_home`/icons/hicolor/<n>x<n>/apps/<identifier>.png for
// every size, leaving files that already hold the same image untouched.
Status install_app_icons(const std::filesystem::path& data_home, const std::string& identifier);

}  // namespace quelt::platform::linux_adapter
