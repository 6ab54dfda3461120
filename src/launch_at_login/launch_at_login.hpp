#pragma once
// Launch at login: the status record the settings commands reply, and the query behind it.

#include <string>

namespace quelt::launch_at_login {

struct LaunchAtLoginStatus {
  bool enabled = false;
  bool start_minimized = false;
  bool needs_install = false;  // always false on this platform

  // {"enabled":…,"start_minimized":…,"needs_install":…}
  std::string to_json() const;
};

// Whether the program's per-user start-at-login entry exists and is switched on. Never fails.
bool is_launch_at_login_enabled();

}  // namespace quelt::launch_at_login
