#pragma once
// The two settings that must be known before the page loads: the interface zoom and whether a
// launch at login starts hidden. Each is one small file in the data folder, read afresh on
// every use. Called on the main thread (the commands and the setup step).

#include "boot_guard/data_folder.hpp"
#include "launch_at_login/launch_at_login.hpp"
#include "platform/registry.hpp"
#include "platform/window.hpp"
#include "util/result.hpp"

namespace quelt::app {

inline constexpr double kDefaultZoom = 1.0;
inline constexpr double kMinZoom = 0.8;
inline constexpr double kMaxZoom = 2.0;

// Bounds to 0.8..2.0 and rounds to two decimals (half away from zero); non-finite gives 1.0.
double sanitize_interface_zoom(double zoom);

// The stored zoom, sanitised; 1.0 on every problem.
double read_interface_zoom(const boot_guard::DataFolder& data);

// Sets the sanitised zoom on the window's web view, then stores it (1.0 deletes the file).
// Fails only with the web view's error, and then stores nothing; storing failures are silent.
Result<double> apply_interface_zoom(platform::Window& window, double zoom,
                                    const boot_guard::DataFolder& data, std::uint32_t pid);

// True only when "start_minimized" holds "1" (trimmed).
bool read_start_minimized(const boot_guard::DataFolder& data);

// Writes or deletes "start_minimized" and answers the resulting status (launch at login read
// from `registry`).
Result<launch_at_login::LaunchAtLoginStatus> write_start_minimized(
    bool enabled, const boot_guard::DataFolder& data, std::uint32_t pid,
    platform::Registry& registry);

// The reply of the launch_at_login_status command.
launch_at_login::LaunchAtLoginStatus launch_at_login_status(platform::Registry& registry,
                                                            const boot_guard::DataFolder& data);

}  // namespace quelt::app
