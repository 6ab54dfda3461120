#include "launch_at_login/launch_at_login.hpp"

#include "util/json_write.hpp"

namespace quelt::launch_at_login {

std::string LaunchAtLoginStatus::to_json() const {
  return json::JsonObject{}
      .field("enabled", enabled)
      .field("start_minimized", start_minimized)
      .field("needs_install", needs_install)
      .finish();
}

bool is_launch_at_login_enabled() {
  // This build has no way to create the start-at-login entry (set_launch_at_login answers
  // "not available in this build"), so the entry never exists.
  return false;
}

}  // namespace quelt::launch_at_login
