#pragma once
// How the desktop recognises the program: its program name and window class (which launchers
// match against the desktop entry's StartupWMClass), its icon in the user's icon theme, and
// the windows' default icon.

#include <filesystem>
#include <string>

#include "util/result.hpp"

namespace quelt::platform::linux_adapter {

// The program name (WM_CLASS's name on X11, the application id on Wayland). Call on the main
// thread before the toolkit starts.
void set_program_identity(const std::string& identifier);

// The window class (the toolkit's start sets its own, a capitalised program name, so this comes
// after it) and the application icon as every window's default icon. Main thread, once the
// toolkit has started.
void apply_toolkit_identity();

// Writes the application icon into `data_home`/icons/hicolor/<n>x<n>/apps/<identifier>.png for
// every size, leaving files that already hold the same image untouched.
Status install_app_icons(const std::filesystem::path& data_home, const std::string& identifier);

}  // namespace quelt::platform::linux_adapter
