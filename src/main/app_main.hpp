#pragma once
// Process start-up: from the entry point to the window event loop.

#include "boot_guard/data_folder.hpp"
#include "context/context.hpp"
#include "main/shell_services.hpp"
#include "platform/platform.hpp"

namespace quelt::app {

// The restart variable: the process id a relaunched instance waits for.
inline constexpr const char* kRestartVariable = "QUELT_MAIL_RESTART_AFTER_PID";
// Switches added to the main window in compatibility mode (69 characters).
inline constexpr std::string_view kCompatModeSwitches =
    "--disable-gpu --disable-gpu-compositing --disable-software-rasterizer";
inline constexpr std::size_t kContextThreadStackBytes = 8 * 1024 * 1024;

inline constexpr int kExitOk = 0;
inline constexpr int kExitBuildFailed = 1;
inline constexpr int kExitContextFailed = 101;
// A later launch whose hand-over to the running instance failed: its link or notification
// did not arrive, and the caller (a launcher, a mail link) must hear so.
inline constexpr int kExitHandOverFailed = 2;
inline constexpr std::string_view kHandOverFailedText =
    "could not hand the launch over to the running instance";

// Parses the restart variable's value: trimmed unsigned 32-bit decimal, one leading "+"
// allowed. Nothing for anything else.
std::optional<std::uint32_t> parse_restart_pid(std::string_view value);

// In compatibility mode (marker "compat_mode"), adds the GPU-disabling switches to the first
// window's browser arguments.
void apply_compat_mode(context::Context& context, const boot_guard::DataFolder& data);

// Runs start-up on the main thread and then the event loop; answers the process exit code.
// `assets` is the compiled-in web application.
int app_main(platform::Platform& platform, const boot_guard::DataFolder& data,
             const ShellServices& services, context::EmbeddedAssetSet assets);

}  // namespace quelt::app
