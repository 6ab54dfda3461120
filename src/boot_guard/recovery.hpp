#pragma once
// The boot guard's recovery actions: markers left for the next launch, the start-up failure
// report, the display-problem dialogs, restarts and the last-resort close.
//
// One Recovery exists per process (built by the composition root, alive until the process
// ends). The tray actions and report_startup_failure run on the main thread; the notice, the
// stalled-launch dialogs and the two relaunch paths run on the watchdog thread. Nothing here
// reports an error: file and marker failures are swallowed, and the operations marked
// [[noreturn]] end the process whatever happens.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "boot_guard/data_folder.hpp"
#include "platform/dialogs.hpp"
#include "platform/process_env.hpp"
#include "platform/processes.hpp"
#include "platform/single_instance.hpp"
#include "platform/system_tools.hpp"

namespace quelt::boot_guard {

inline constexpr std::string_view kRestartAfterPidVariable = "QUELT_MAIL_RESTART_AFTER_PID";
inline constexpr std::string_view kStartupErrorTitle = "Quelt Mail - Startup Error";
inline constexpr std::string_view kDisplayProblemTitle = "Quelt Mail - Display Problem";
inline constexpr std::string_view kBootErrorFile = "boot_error.log";

// Build settings inserted into the dialog texts.
struct RecoveryTexts {
  // The web engine the dialogs name and tell the user to repair: the Windows runtime, repaired
  // in Windows Settings, or the WebKitGTK library, reinstalled from its package.
  enum class Engine { kWebView2, kWebKitGtk };
  std::string support_address = "support@quelt.invalid";
  std::string webview2_download_page = "https://developer.microsoft.com/microsoft-edge/webview2/";
  Engine engine = Engine::kWebView2;
  std::string engine_package = "libwebkit2gtk-4.1-0";  // kWebKitGtk: the package to reinstall
};

// The start-up error text (support code WV2-INIT).
std::string startup_error_message(const RecoveryTexts& texts);
// The display-problem notice text.
std::string display_problem_message(const RecoveryTexts& texts);
// The stalled-launch text (support code WV2-BOOT) for a runtime version; the last line says
// the program closes (`closing`) or asks whether to quit. `boot_log` is the path text of
// boot.log, or "boot.log" when there is no data folder.
std::string webview_boot_failure_message(const RecoveryTexts& texts, std::string_view version,
                                         bool closing, std::string_view boot_log);

// `environment` ("NAME=value" entries) with the restart variable set to `pid_text`, replacing
// any earlier value and keeping every other entry in place.
std::vector<std::string> set_restart_after_pid_env(std::vector<std::string> environment,
                                                   std::string_view pid_text);

// What a restarted instance starts from: the environment this process was started with
// (`launch_environment`), less what served this launch alone (a launcher's activation token),
// with the restart variable set to `pid_text` in place, or removed when there is none.
// Anything the program set on itself after it started (the compatibility-mode renderer switch
// among it) is not in the launch environment, so the next instance decides it afresh from its
// markers.
std::vector<std::string> restart_environment(std::vector<std::string> launch_environment,
                                             std::optional<std::string_view> pid_text);

class Recovery {
 public:
  struct Ports {
    platform::ProcessEnv& process;
    platform::SingleInstance& single_instance;
    platform::Dialogs& dialogs;
    platform::Processes& processes;
    platform::SystemTools& system_tools;
  };

  Recovery(const DataFolder& data, Ports ports, RecoveryTexts texts = {})
      : data_(data), ports_(ports), texts_(std::move(texts)) {}
  Recovery(const Recovery&) = delete;
  Recovery& operator=(const Recovery&) = delete;

  // Tray actions: markers and a log line only; the caller restarts right after.
  void enable_compat_mode() const;
  void disable_compat_mode() const;
  void request_display_reset() const;

  // Logs the failure, writes boot_error.log, sets "webview_reset_pending" and shows the
  // start-up error dialog; returns when it was closed. The caller then exits with code 1.
  void report_startup_failure(std::string_view error);
  // True once a start-up failure has been reported: the process is ending with code 1 and the
  // watchdog must not act under (or after) the start-up error dialog.
  bool startup_failure_reported() const { return startup_failure_reported_.load(); }

  void show_display_problem_notice() const;
  std::string webview_boot_failure_message(std::string_view version, bool closing) const;
  // Shows the stalled-launch question; true when the user answered Yes.
  bool ask_quit_after_stall(std::string_view version) const;

  [[noreturn]] void close_after_stalled_launch(std::string_view version) const;
  // Tells the user that the page's web process kept ending (`reason`: the last one's) and that
  // the program closes; returns when the dialog was closed.
  void report_web_process_failure(std::string_view reason) const;
  // Starts the executable again with this process's arguments and the restart variable, then
  // ends this process with code 0.
  [[noreturn]] void restart_without_event_loop() const;
  // The application's restart: the executable again with the same arguments and the launch
  // environment (restart_environment); this process ends with code 0.
  [[noreturn]] void restart_application() const;

  // True when the process ended within `timeout` or cannot be opened. Ids that are 0 or above
  // 2^31-1 name no process that could be waited for and count as "cannot be opened".
  bool wait_for_process_exit(std::uint32_t pid, std::chrono::milliseconds timeout) const;

  const DataFolder& data() const { return data_; }
  platform::SystemTools& system_tools() const { return ports_.system_tools; }
  const RecoveryTexts& texts() const { return texts_; }

 private:
  // Releases the single-instance claim and starts the executable; false when it could not.
  bool relaunch(const std::vector<std::string>& environment, std::string* error) const;

  const DataFolder& data_;
  Ports ports_;
  RecoveryTexts texts_;
  std::atomic<bool> startup_failure_reported_{false};
};

}  // namespace quelt::boot_guard
