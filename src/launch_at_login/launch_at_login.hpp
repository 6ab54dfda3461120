#pragma once
// Launch at login: the per-user "Run" value that starts the program with "--autostart" when the
// user signs in, and the user's own on/off switch for it that the system keeps beside it (the
// "StartupApproved" value, bit 0 of its first byte set = switched off).
//
// The registry is the only store; every operation reads it afresh and nothing is cached. No
// lock guards these operations: each opens and closes its own keys, and of two overlapping
// writers the later one wins. Reads and changes wait on the registry (its lock, the disk): they
// run on any thread but the main one (the status command on an ordered queue, the page's
// changes and their read-back on the runtime's blocking pool).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launch_at_login/app_location.hpp"
#include "platform/process_env.hpp"
#include "platform/registry.hpp"
#include "runtime/runtime.hpp"
#include "util/result.hpp"

namespace quelt::launch_at_login {

inline constexpr std::string_view kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view kApprovalKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
inline constexpr std::string_view kValueName = "Quelt Mail";

struct LaunchAtLoginStatus {
  bool enabled = false;
  bool start_minimized = false;
  bool needs_install = false;  // always false on this platform

  // {"enabled":…,"start_minimized":…,"needs_install":…}
  std::string to_json() const;
};

std::string write_launch_at_login_status_json(const LaunchAtLoginStatus& status);

// On exactly when the Run value is readable text and the approval value does not switch it
// off (a missing or unreadable approval key or value, an empty value, or a clear bit 0 of its
// first byte all count as on). Never fails.
bool is_launch_at_login_enabled(platform::Registry& registry);

// The Run value's text; nothing when the key or value is missing or the value is not text.
std::optional<std::string> read_run_command(platform::Registry& registry);
// The bytes of the value "Quelt Mail" of `key`; any type but binary fails with the system's
// invalid-data text.
Result<std::vector<std::uint8_t>> read_run_value(platform::RegistryKey& key);
Status delete_run_value(platform::RegistryKey& key);
// Deletes a binary approval value; every failure is ignored.
void clear_startup_approval(platform::Registry& registry);

// Writes the Run value (creating its key), then clears the user's switch. The command line is
// built and checked before anything is written.
Status enable_launch_at_login(platform::Registry& registry, platform::ProcessEnv& process);
// Deletes a readable Run value, then clears the user's switch. A Run key that cannot be
// opened counts as nothing to delete.
Status disable_launch_at_login(platform::Registry& registry);
// Rewrites the Run value when launch at login is on and it does not hold the current command
// line byte for byte; every failure is dropped.
void refresh_launch_at_login(platform::Registry& registry, platform::ProcessEnv& process);
// Body of the refresh thread started at every launch.
void refresh_launch_at_login_at_startup(platform::Registry& registry,
                                        platform::ProcessEnv& process);
Status set_launch_at_login_blocking(platform::Registry& registry, platform::ProcessEnv& process,
                                    bool enabled);

// What set_launch_at_login uses; the references outlive every task.
struct LaunchAtLoginPorts {
  platform::Registry& registry;
  platform::ProcessEnv& process;
  // The shell's start-minimized setting.
  std::function<bool()> read_start_minimized;
};

// Body of set_launch_at_login: the change on the blocking pool, then a read-back, also on the
// blocking pool.
// Fails with the change's text, the runtime's text for a body that failed, or "the system did
// not keep the change" when the state read back differs from `enabled`. `reason` changes
// nothing.
runtime::Task<Result<LaunchAtLoginStatus>> set_launch_at_login(runtime::Runtime& runtime,
                                                               LaunchAtLoginPorts ports,
                                                               bool enabled,
                                                               std::optional<std::string> reason);

}  // namespace quelt::launch_at_login
