/*
 * Polls the launch's state every kWatchdogPeriod until the page has painted, too much stalled time
 * has built up, or the watch ends for another reason. A stall leads once into run_stall_path,
 * which logs the state and chooses a recovery by two facts: whether setup had finished and whether
 * the compatibility marker already existed. BootWatchdog owns the thread and the stop flag that
 * the loop reads.
 */
#include "boot_guard/watchdog.hpp"

#include <string>
#include <system_error>
#include <thread>

#include "boot_guard/boot_state.hpp"
#include "boot_guard/system_tools.hpp"
#include "util/diagnostics.hpp"

namespace quelt::boot_guard {
namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;
using std::chrono::seconds;

const char* text_of(bool value) { return value ? "true" : "false"; }

// Runs once the stalled time passed the threshold; never returns to the check loop.
void run_stall_path(const WatchedAppHandle& app, Recovery& recovery, BootState& boot) {
  const auto& data = recovery.data();
  // Read once, so that the log line and every later branch judge the same stage even if start-up
  // moves on meanwhile.
  const std::uint8_t stage = boot.stage.load();
  const bool setup_finished = stage >= static_cast<std::uint8_t>(BootStage::kSetupFinished);

  std::string line = "boot failed: stage=";
  line += boot_stage_name(stage);
  line += " script_ran=";
  line += text_of(boot.script_ran.load());
  line += " painted=";
  line += text_of(boot.painted.load());
  line += " compat=";
  line += text_of(data.marker_exists(kMarkerCompatMode));
  data.append_boot_log(line);

  std::string version;
  if (!setup_finished) {
    version = read_webview2_runtime_version(recovery.system_tools());
    // Passing false only counts the processes; nothing is stopped at this point.
    const auto count = stop_leftover_webview_processes(recovery.system_tools(), false);
    data.append_boot_log("startup stalled: webview2 runtime " + version +
                         ", webview processes for this profile " +
                         (count ? std::to_string(*count) : std::string("unknown")));
    data.create_marker(kMarkerStalled);
  }

  // No marker means compatibility mode has not been tried yet. Both markers are written before the
  // notice and the restart, since the process may end there and the next launch needs to find
  // them.
  if (!data.marker_exists(kMarkerCompatMode)) {
    data.create_marker(kMarkerCompatMode);
    data.create_marker(kMarkerResetPending);
    recovery.show_display_problem_notice();
    if (setup_finished) {
      recovery.restart_application();
    } else {
      recovery.restart_without_event_loop();
    }
  }

  data.create_marker(kMarkerResetPending);
  if (!setup_finished) {
    recovery.close_after_stalled_launch(version);
  }
  const std::string current = read_webview2_runtime_version(recovery.system_tools());
  data.append_boot_log("webview2 runtime version: " + current);
  if (recovery.ask_quit_after_stall(current)) {
    app->exit(0);
  }
}

}  // namespace

void run_boot_watchdog(const WatchedAppHandle& app, Recovery& recovery,
                       const WindowVisibility& visibility, const std::atomic<bool>* stop) {
  auto& clock = app->watch_clock();
  const auto& data = recovery.data();
  const auto start = clock.steady_now();
  // Grows by one period per counted check and pauses, without resetting, while the window is
  // hidden. `elapsed` runs on regardless.
  milliseconds stalled{0};

  for (;;) {
    if ((stop != nullptr && stop->load()) || recovery.startup_failure_reported()) {
      return;
    }
    auto* boot = app->watched_boot_state();
    if (boot == nullptr) {
      return;  // start-up registers it before setup; without it there is nothing to judge
    }
    const bool setup_finished =
        boot->stage.load() >= static_cast<std::uint8_t>(BootStage::kSetupFinished);
    // Before setup has finished every check counts. Afterwards an unpainted page counts only while
    // the main window is visible, so a hidden or minimised start isn't taken for a stall.
    const bool counts_as_stalled =
        !setup_finished || visibility.has_visible_window_titled(kMainWindowTitle);
    const bool painted = boot->painted.load();
    const auto elapsed = duration_cast<milliseconds>(clock.steady_now() - start);

    // Tested before the stall limit, so a page that painted just in time is still judged healthy.
    if (painted) {
      data.append_boot_log("boot healthy after " + std::to_string(elapsed.count()) + "ms");
      return;
    }
    if (counts_as_stalled) {
      stalled += kWatchdogPeriod;
      // The cast drops fractions, so 24.5 s still passes and the limit is crossed at 25 s, on the
      // 50th counted check.
      if (duration_cast<seconds>(stalled) > kStallThreshold) {
        run_stall_path(app, recovery, *boot);
        return;
      }
    }
    if (duration_cast<seconds>(elapsed) > kStandDownLimit) {
      data.append_boot_log("watchdog stood down, window never became visible");
      return;
    }
    clock.sleep_for(kWatchdogPeriod);
  }
}

BootWatchdog::~BootWatchdog() {
  // Must be set before the join, or the destructor would wait for the loop to end by itself.
  stop_.store(true);
  if (thread_.joinable()) {
    thread_.join();
  }
}

void BootWatchdog::spawn(const WatchedAppHandle& app, Recovery& recovery,
                         const WindowVisibility& visibility) {
  // A finished thread stays joinable until joined, so a later call does nothing even after the
  // watch has ended.
  if (thread_.joinable()) {
    return;
  }
  // Stored before the thread starts, because the thread reads this member. `recovery` and
  // `visibility` are captured by reference and must outlive the thread.
  app_ = app;
  try {
    thread_ = std::thread(
        [this, &recovery, &visibility] { run_boot_watchdog(app_, recovery, visibility, &stop_); });
  } catch (const std::system_error& error) {
    diagnostics::warn("could not start the boot watchdog", error.what());
  }
}

}  // namespace quelt::boot_guard
