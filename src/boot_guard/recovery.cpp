/*
 * Carries out what happens when the webview fails to start or draw: it builds the dialog texts,
 * leaves markers and log lines through DataFolder, and restarts or ends the process through the
 * platform ports. The free functions only compute text and environment lists, while the Recovery
 * methods have the effects. Both restarts go through restart_environment and then relaunch, and
 * end this process even if the new one could not be started. Markers and log lines are written
 * before a process is ended, since nothing after terminate_current runs.
 */
#include "boot_guard/recovery.hpp"

#include <cstdint>
#include <limits>

#include "util/atomic_file.hpp"
#include "util/diagnostics.hpp"
#include "util/path_text.hpp"
#include "util/utf8.hpp"

namespace quelt::boot_guard {
namespace {

// Process ids are signed on POSIX systems; a larger unsigned value would turn negative when
// converted to a signed 32-bit id.
constexpr std::uint32_t kLargestPid = std::numeric_limits<std::int32_t>::max();

// Puts a newline between items but none after the last, so an empty item becomes a blank line in
// the dialog. The `first` flag is used instead of testing `text` for emptiness, so a leading empty
// item keeps its line: {"", "a"} gives "\na".
std::string join_lines(std::initializer_list<std::string> lines) {
  std::string text;
  bool first = true;
  for (const auto& line : lines) {
    if (!first) text.push_back('\n');
    text += line;
    first = false;
  }
  return text;
}

}  // namespace

// Any engine other than kWebKitGtk gets the WebView2 text. The support code is the same in both,
// so a change to it has to be made twice.
std::string startup_error_message(const RecoveryTexts& texts) {
  if (texts.engine == RecoveryTexts::Engine::kWebKitGtk) {
    return join_lines({
        "Quelt Mail could not start because its web engine, WebKitGTK, failed to initialize.",
        "",
        "To fix it, reinstall the package " + texts.engine_package +
            " with your system's package manager (for example: sudo apt install --reinstall " +
            texts.engine_package + ").",
        "",
        "Then start Quelt Mail again. If the problem persists, contact " + texts.support_address +
            " and mention code WV2-INIT.",
    });
  }
  return join_lines({
      "Quelt Mail could not start because the Microsoft WebView2 Runtime failed to initialize.",
      "",
      "To fix it, open Windows Settings > Apps > Installed apps, find \"Microsoft Edge WebView2 "
      "Runtime\", choose Modify, then Repair. If Repair is unavailable, reinstall it from " +
          texts.webview2_download_page,
      "",
      "Then start Quelt Mail again. If the problem persists, contact " + texts.support_address +
          " and mention code WV2-INIT.",
  });
}

std::string display_problem_message(const RecoveryTexts& texts) {
  // Only the engine's name differs here, so one text serves both engines.
  const std::string engine = texts.engine == RecoveryTexts::Engine::kWebKitGtk
                                 ? "WebKitGTK"
                                 : "Microsoft WebView2";
  return join_lines({
      "Quelt Mail is running but its window is not being drawn.",
      "",
      "This is almost always a graphics driver or " + engine +
          " problem, not a problem with your account or your mail.",
      "",
      "Quelt Mail will now restart with hardware acceleration turned off. Your mail is unaffected.",
  });
}

std::string webview_boot_failure_message(const RecoveryTexts& texts, std::string_view version,
                                         bool closing, std::string_view boot_log) {
  // Ends in a colon because both texts below put the boot-log path on the very next line.
  const std::string help = "If this keeps happening, email " + texts.support_address +
                           ", mention code WV2-BOOT, and attach this file:";
  // The closing line has to match the buttons of the dialog: a statement goes with the OK button
  // in close_after_stalled_launch, a question with Yes and No in ask_quit_after_stall.
  const std::string last = closing ? "Quelt Mail will now close." : "Quit Quelt Mail now?";
  if (texts.engine == RecoveryTexts::Engine::kWebKitGtk) {
    return join_lines({
        "Quelt Mail still cannot draw its window, even with hardware acceleration turned off.",
        "",
        "The WebKitGTK web engine on this computer appears to be damaged, or other software on "
        "this computer is blocking it. To repair it:",
        "",
        "1. Reinstall the package " + texts.engine_package +
            " with your system's package manager (for example: sudo apt install --reinstall " +
            texts.engine_package + ").",
        "2. Start Quelt Mail again.",
        "",
        "Detected WebKitGTK version: " + std::string(version),
        "",
        help,
        std::string(boot_log),
        "",
        last,
    });
  }
  return join_lines({
      "Quelt Mail still cannot draw its window, even with hardware acceleration turned off.",
      "",
      "The Microsoft WebView2 Runtime on this computer appears to be damaged, or other software "
      "on this computer is blocking it. To repair it:",
      "",
      "1. Open Windows Settings, then Apps, then Installed apps.",
      "2. Find \"Microsoft Edge WebView2 Runtime\", choose Modify, then Repair.",
      "3. If Repair is unavailable, reinstall it from " + texts.webview2_download_page,
      "4. Start Quelt Mail again.",
      "",
      "Detected WebView2 runtime: " + std::string(version),
      "",
      help,
      std::string(boot_log),
      "",
      last,
  });
}

std::vector<std::string> set_restart_after_pid_env(std::vector<std::string> environment,
                                                   std::string_view pid_text) {
  std::string entry(kRestartAfterPidVariable);
  entry.push_back('=');
  // The prefix includes the '=', so a longer variable name that merely begins with the same
  // letters does not match.
  const std::size_t prefix = entry.size();
  entry += pid_text;
  bool replaced = false;
  for (auto it = environment.begin(); it != environment.end();) {
    // The first match is overwritten in place and later duplicates are erased, so the result holds
    // the variable exactly once. With pid text 42, the entries A=1, the variable at 7, B=2 and the
    // variable at 9 become A=1, the variable at 42, B=2.
    if (it->compare(0, prefix, entry, 0, prefix) == 0) {
      if (replaced) {
        it = environment.erase(it);
        // erase already returns the following entry; falling through to the increment would skip
        // it.
        continue;
      }
      *it = entry;
      replaced = true;
    }
    ++it;
  }
  if (!replaced) {
    environment.push_back(std::move(entry));
  }
  return environment;
}

std::vector<std::string> restart_environment(std::vector<std::string> launch_environment,
                                             std::optional<std::string_view> pid_text) {
  if (pid_text) {
    launch_environment = set_restart_after_pid_env(std::move(launch_environment), *pid_text);
  }
  // The restart variable joins the names to remove only when there is no pid text; otherwise the
  // entry just set above would be dropped again.
  const std::string_view restart = pid_text ? std::string_view() : kRestartAfterPidVariable;
  const std::string_view launch_only_names[] = {restart, "XDG_ACTIVATION_TOKEN",
                                                "DESKTOP_STARTUP_ID"};
  std::erase_if(launch_environment, [&](const std::string& entry) {
    // The name is compared whole and case-sensitively. For an entry without '=', find gives npos
    // and substr takes the entire entry as the name.
    const auto equals = entry.find('=');
    const std::string_view name = std::string_view(entry).substr(0, equals);
    for (auto launch_only : launch_only_names) {
      if (name == launch_only) return true;
    }
    return false;
  });
  return launch_environment;
}

void Recovery::enable_compat_mode() const {
  data_.create_marker(kMarkerCompatMode);
  data_.create_marker(kMarkerResetPending);
  data_.append_boot_log("compatibility mode enabled by user");
}

// Leaves the reset marker behind just as enabling does, so a switch in either direction asks for a
// reset at the next launch.
void Recovery::disable_compat_mode() const {
  data_.remove_marker(kMarkerCompatMode);
  data_.create_marker(kMarkerResetPending);
  data_.append_boot_log("compatibility mode disabled by user");
}

void Recovery::request_display_reset() const {
  data_.create_marker(kMarkerResetPending);
  data_.append_boot_log("display cache reset requested by user");
}

void Recovery::report_startup_failure(std::string_view error) {
  // Set first: the watchdog stands down before the dialog can appear.
  startup_failure_reported_.store(true);
  data_.append_boot_log("webview failed to initialize: " + std::string(error));
  // Without a data folder only the error file is skipped; the flag, the marker attempt and the
  // dialog do not depend on it.
  if (auto dir = data_.ensure_app_data_dir()) {
    const std::string content = "failed to initialize webview: " + std::string(error);
    const auto target = *dir / std::string(kBootErrorFile);
    // The process id keeps two instances that fail at the same time from sharing a temporary file:
    // id 4120 gives ".boot_error.log.4120.tmp".
    const auto temporary = *dir / ("." + std::string(kBootErrorFile) + "." +
                                   std::to_string(ports_.process.current_pid()) + ".tmp");
    (void)write_file_atomically(target, content, temporary, data_.files());
  }
  // Set before the dialog, which holds this call until it is closed, so the marker is in place
  // even if the process is killed while the dialog is showing.
  data_.create_marker(kMarkerResetPending);
  (void)ports_.dialogs.show_message(kStartupErrorTitle, startup_error_message(texts_),
                                    platform::Dialogs::Icon::kError,
                                    platform::Dialogs::Buttons::kOk);
}

void Recovery::show_display_problem_notice() const {
  (void)ports_.dialogs.show_message(kDisplayProblemTitle, display_problem_message(texts_),
                                    platform::Dialogs::Icon::kWarning,
                                    platform::Dialogs::Buttons::kOk);
}

// Supplies the stored texts and the log's path to the free function of the same name. The path is
// only computed, so the dialog may name a log that does not exist.
std::string Recovery::webview_boot_failure_message(std::string_view version, bool closing) const {
  auto dir = data_.app_data_dir();
  // A path's bytes need not be valid UTF-8, so undecodable parts are replaced and the dialog still
  // gets readable text.
  const std::string boot_log =
      dir ? utf8::decode_lossy(path_bytes(*dir / "boot.log")) : std::string("boot.log");
  // The qualification is needed: inside the class the plain name finds this member, which hides
  // the free function.
  return boot_guard::webview_boot_failure_message(texts_, version, closing, boot_log);
}

bool Recovery::ask_quit_after_stall(std::string_view version) const {
  const auto answer = ports_.dialogs.show_message(
      kDisplayProblemTitle, webview_boot_failure_message(version, false),
      platform::Dialogs::Icon::kError, platform::Dialogs::Buttons::kYesNo);
  // Any answer other than Yes counts as No.
  return answer == platform::Dialogs::Answer::kYes;
}

void Recovery::close_after_stalled_launch(std::string_view version) const {
  (void)ports_.dialogs.show_message(
      kDisplayProblemTitle, webview_boot_failure_message(version, true),
      platform::Dialogs::Icon::kError, platform::Dialogs::Buttons::kOk);
  // Reached only after the user has closed the dialog, so the logged time is that of the closing,
  // not of the stall.
  data_.append_boot_log("closing after a stalled launch");
  // The cleanup is given this process's id and must be scheduled while the process still runs. A
  // failure is logged and does not stop the close.
  if (auto scheduled = ports_.system_tools.schedule_webview_cleanup(ports_.process.current_pid());
      !scheduled) {
    data_.append_boot_log("could not schedule webview cleanup");
  }
  ports_.processes.terminate_current(0);
}

// Needs a non-null `error`, which is written only when the result is false. Success means the new
// process was started, not that it came up properly.
bool Recovery::relaunch(const std::vector<std::string>& environment, std::string* error) const {
  // Looked up before the claim is released, so a missing executable returns with the
  // single-instance claim still held.
  auto executable = ports_.process.executable_path();
  if (!executable) {
    *error = "the running executable cannot be found";
    return false;
  }
  auto args = ports_.process.args();
  // The argument list may be empty; a slot is added because front() on an empty vector is
  // undefined.
  if (args.empty()) {
    args.emplace_back();
  }
  // The program name is replaced by the resolved path, so the new instance does not depend on how
  // this one was invoked. The remaining arguments pass through unchanged.
  args.front() = path_bytes(*executable);
  // The next instance must be able to claim the single-instance lock at once.
  ports_.single_instance.release();
  // The claim is already given up here and is not taken back when the start fails; both callers
  // end the process in either case.
  if (auto started = ports_.processes.spawn_detached(*executable, args, environment); !started) {
    *error = started.error().text;
    return false;
  }
  return true;
}

// Passes its own process id on in the restart variable, so the next instance can tell which
// process it follows. With id 4120 the value is "4120".
void Recovery::restart_without_event_loop() const {
  data_.append_boot_log("restarting without the event loop");
  // Without a known executable no restart is attempted and no failure line is written; the process
  // just ends.
  if (ports_.process.executable_path()) {
    const std::string pid = std::to_string(ports_.process.current_pid());
    const auto environment = restart_environment(ports_.processes.environment(), pid);
    std::string error;
    if (!relaunch(environment, &error)) {
      data_.append_boot_log("restart failed: " + error);
    }
  }
  ports_.processes.terminate_current(0);
}

void Recovery::restart_application() const {
  std::string error;
  // Without pid text the variable is removed, so an id inherited from an earlier restart is not
  // handed on to the next instance.
  if (!relaunch(restart_environment(ports_.processes.environment(), std::nullopt), &error)) {
    diagnostics::warn("restart failed", error);
  }
  ports_.processes.terminate_current(0);
}

bool Recovery::wait_for_process_exit(std::uint32_t pid, std::chrono::milliseconds timeout) const {
  // Answered without asking the platform: 2147483647 is still waited for, 2147483648 is not. Id 0
  // must not reach the wait either, since POSIX process calls take it to mean a process group.
  if (pid == 0 || pid > kLargestPid) {
    return true;
  }
  switch (ports_.processes.wait_for_exit(pid, timeout)) {
    case platform::Processes::WaitResult::kExited:
    // A process that cannot be opened counts as gone, so the caller does not wait for one that has
    // already disappeared.
    case platform::Processes::WaitResult::kCannotOpen:
      return true;
    case platform::Processes::WaitResult::kTimedOut:
    case platform::Processes::WaitResult::kFailed:
      return false;
  }
  // Reached only for a value outside the four listed results, and treated like a failed wait. The
  // switch has no default, so compilers can warn when a new result is added.
  return false;
}

}  // namespace quelt::boot_guard
