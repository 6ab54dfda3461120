/*
 * Checks the watchdog that decides, at half-second steps, whether the main window was ever painted
 * and what to do if it was not. The in-memory clock doesn't wait: each sleep calls back into the
 * test, which counts it and may change the stage, the window or the painted flag before the next
 * check. A stall leads to a restart in compatibility mode, or, if that mode is already on, to a
 * question or a close. Whether setup had finished decides which of these paths is taken.
 */
#include "boot_guard/watchdog.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "main/shell_fixture.hpp"

namespace quelt::boot_guard {
namespace {

using platform::Dialogs;
using platform::memory::ProcessTerminated;
using std::chrono::milliseconds;

// The constructor starts the shell and presets a version and a process count, so a test states
// only what differs. The sleep callback asserts the 500 ms step, on which the elapsed times
// expected below depend.
class WatchdogTest : public ::testing::Test, public testing::ShellFixture {
 protected:
  WatchdogTest() {
    start();
    tools.version = "2.50.6";
    tools.process_count = 3;
    memory.clock.on_sleep([this](milliseconds slept) {
      EXPECT_EQ(slept, milliseconds(500));
      // The count is raised before the hook runs, so the hook sees n = 1 after the first check and
      // its change takes effect at check n + 1.
      ++sleeps;
      if (on_sleep) on_sleep(sleeps);
    });
  }

  void set_stage(BootStage stage) { boot().stage.store(static_cast<std::uint8_t>(stage)); }
  void main_window_state(bool visible, bool minimized, const std::string& title = "Quelt Mail") {
    behaviour.visibility().update("main", visible, minimized, title);
  }
  // Runs the watchdog on this thread; true when it ended the process.
  bool run() {
    // The watchdog either returns or ends the process, and the platform reports the latter by
    // throwing. Exit code 0 is expected in either kind of ending, be it a restart or a close.
    try {
      run_boot_watchdog(application, behaviour.recovery(), behaviour.visibility());
    } catch (const ProcessTerminated& ended) {
      EXPECT_EQ(ended.code, 0);
      return true;
    }
    return false;
  }

  int sleeps = 0;
  std::function<void(int)> on_sleep;
};

TEST_F(WatchdogTest, PaintedAtTheFirstCheckIsHealthyAtOnce) {
  boot().painted.store(true);
  EXPECT_FALSE(run());
  EXPECT_EQ(sleeps, 0);
  EXPECT_EQ(log(), std::vector<std::string>{"boot healthy after 0ms"});
}

// Painting is set during the seventh sleep and seen at the next check, so the time logged is 7
// times 500 ms, 3500 ms.
TEST_F(WatchdogTest, PaintLaterIsHealthyWithTheElapsedTime) {
  on_sleep = [this](int n) {
    if (n == 7) boot().painted.store(true);
  };
  EXPECT_FALSE(run());
  EXPECT_EQ(log(), std::vector<std::string>{"boot healthy after 3500ms"});
}

// While setup is unfinished the window's visibility plays no part, so each check counts. Fifty
// unpainted checks make a stall.
TEST_F(WatchdogTest, UnfinishedSetupStallsAtTheFiftiethCheckAndRelaunchesInCompatibilityMode) {
  set_stage(BootStage::kCreatingWindow);
  // The three markers must be in place before the notice appears, because the user may end the
  // program while it is open and the next start has to find them.
  bool markers_before_notice = false;
  dialogs.on_show([&](const auto&) {
    markers_before_notice =
        marker(kMarkerStalled) && marker(kMarkerCompatMode) && marker(kMarkerResetPending);
  });
  processes.env = {"A=1"};

  EXPECT_TRUE(run());

  EXPECT_EQ(sleeps, 49);  // checks 1..50, sleeping between them
  EXPECT_EQ(log(),
            (std::vector<std::string>{
                "boot failed: stage=creating the webview window script_ran=false "
                "painted=false compat=false",
                "startup stalled: webview2 runtime 2.50.6, webview processes for this profile 3",
                "restarting without the event loop"}));
  EXPECT_TRUE(markers_before_notice);
  // The single false entry means that the leftover processes were counted for the log but not
  // stopped.
  EXPECT_EQ(tools.process_queries, std::vector<bool>{false});
  const auto shown = dialogs.shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "Quelt Mail - Display Problem");
  EXPECT_EQ(shown[0].icon, Dialogs::Icon::kWarning);
  EXPECT_EQ(shown[0].text, display_problem_message(RecoveryTexts{}));
  ASSERT_EQ(processes.spawned.size(), 1u);
  // The process id in the environment identifies the restart that bypasses the event loop, which
  // can't be relied on while setup is stuck.
  EXPECT_EQ(processes.spawned[0].environment,
            (std::vector<std::string>{"A=1", "QUELT_MAIL_RESTART_AFTER_PID=4242"}));
}

// The log keeps its wording when the diagnosis itself fails. No stage is set here, so the first
// line also shows the stage the fixture starts with.
TEST_F(WatchdogTest, UnknownProcessCountAndMissingVersionAreNamedSo) {
  tools.version.reset();
  tools.process_count.reset();
  boot().script_ran.store(true);
  EXPECT_TRUE(run());
  EXPECT_EQ(log().at(0),
            "boot failed: stage=setup started script_ran=true painted=false compat=false");
  EXPECT_EQ(
      log().at(1),
      "startup stalled: webview2 runtime not detected, webview processes for this profile unknown");
}

TEST_F(WatchdogTest, FinishedSetupCountsOnlyVisibleUnminimizedTime) {
  set_stage(BootStage::kSetupFinished);
  main_window_state(true, false);
  // 20 s visible (checks 1..40), a minute minimised, then visible again.
  on_sleep = [this](int n) {
    // The window is minimised for checks 41 to 160, one minute that must not count. The 40 checks
    // before it are kept, not reset, and ten more complete the fifty.
    if (n == 40) main_window_state(true, true);
    if (n == 160) main_window_state(true, false);
  };
  EXPECT_TRUE(run());
  // Stalled checks: 1..40 and then 161..170; the stall path starts at the tenth after restoring.
  EXPECT_EQ(sleeps, 169);
  EXPECT_EQ(log().at(0),
            "boot failed: stage=setup finished script_ran=false painted=false compat=false");
  // Setup finished: no diagnosis line, no stalled marker, and the application's own restart.
  EXPECT_EQ(log().size(), 1u);
  EXPECT_FALSE(marker(kMarkerStalled));
  EXPECT_TRUE(marker(kMarkerCompatMode));
  EXPECT_EQ(tools.version_queries, 0);
  ASSERT_EQ(processes.spawned.size(), 1u);
  // The environment passes through without a process id, which marks the application's own
  // restart.
  EXPECT_EQ(processes.spawned[0].environment, processes.env);
}

// Titles are compared exactly: different case or a trailing space makes it another window. As
// neither window counts, the watchdog ends as if nothing had been visible.
TEST_F(WatchdogTest, WindowsWithAnotherTitleDoNotCount) {
  set_stage(BootStage::kSetupFinished);
  behaviour.visibility().update("main", true, false, "quelt mail");
  behaviour.visibility().update("other", true, false, "Quelt Mail ");
  EXPECT_FALSE(run());
  EXPECT_EQ(log(), std::vector<std::string>{"watchdog stood down, window never became visible"});
}

// A window that stays hidden, for example after a start in the tray, is not a failure. The
// watchdog gives up without markers or a dialog.
TEST_F(WatchdogTest, HiddenWindowStandsDownAfterTenMinutes) {
  set_stage(BootStage::kSetupFinished);
  main_window_state(false, false);
  EXPECT_FALSE(run());
  EXPECT_EQ(sleeps, 1200);  // the check at 600 s is the first whose whole seconds exceed 599
  EXPECT_EQ(log(), std::vector<std::string>{"watchdog stood down, window never became visible"});
  EXPECT_TRUE(dialogs.shown().empty());
}

// Compatibility mode has already been tried, so another restart would only repeat the failure. The
// user is asked instead, and No leaves the program running with a reset requested for the next
// start.
TEST_F(WatchdogTest, FinishedSetupInCompatibilityModeAsksAndNoKeepsRunning) {
  set_stage(BootStage::kSetupFinished);
  main_window_state(true, false);
  data.create_marker(kMarkerCompatMode);
  // Painting while the question is open changes nothing.
  dialogs.on_show([this](const auto&) { boot().painted.store(true); });
  dialogs.script(Dialogs::Answer::kNo);

  EXPECT_FALSE(run());

  EXPECT_EQ(log(),
            (std::vector<std::string>{
                "boot failed: stage=setup finished script_ran=false painted=false compat=true",
                "webview2 runtime version: 2.50.6"}));
  EXPECT_TRUE(marker(kMarkerResetPending));
  EXPECT_FALSE(marker(kMarkerStalled));
  const auto shown = dialogs.shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].buttons, Dialogs::Buttons::kYesNo);
  EXPECT_EQ(shown[0].icon, Dialogs::Icon::kError);
  EXPECT_EQ(shown[0].text, behaviour.recovery().webview_boot_failure_message("2.50.6", false));
  EXPECT_FALSE(memory.shell.exit_code);
  EXPECT_TRUE(processes.spawned.empty());
}

// Yes goes through the shell's normal exit, as setup has finished and the event loop can carry it
// out. For that reason run() returns false here.
TEST_F(WatchdogTest, FinishedSetupInCompatibilityModeYesExitsWithZero) {
  set_stage(BootStage::kSetupFinished);
  main_window_state(true, false);
  data.create_marker(kMarkerCompatMode);
  dialogs.script(Dialogs::Answer::kYes);
  EXPECT_FALSE(run());
  EXPECT_EQ(memory.shell.exit_code, 0);
}

// With setup unfinished there is no working program to keep, so no question is asked: the dialog
// announces the close and cleanup is scheduled for this process's id.
TEST_F(WatchdogTest, UnfinishedSetupInCompatibilityModeClosesAfterScheduledCleanup) {
  set_stage(BootStage::kWindowCreated);
  data.create_marker(kMarkerCompatMode);
  EXPECT_TRUE(run());
  EXPECT_EQ(log(),
            (std::vector<std::string>{
                "boot failed: stage=webview window created script_ran=false painted=false "
                "compat=true",
                "startup stalled: webview2 runtime 2.50.6, webview processes for this profile 3",
                "closing after a stalled launch"}));
  EXPECT_TRUE(marker(kMarkerStalled));
  EXPECT_TRUE(marker(kMarkerResetPending));
  EXPECT_EQ(tools.scheduled, std::vector<std::uint32_t>{4242});
  const auto shown = dialogs.shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, behaviour.recovery().webview_boot_failure_message("2.50.6", true));
  EXPECT_TRUE(processes.spawned.empty());
}

// A reported startup failure has already shown its own dialog. The next check sees the report and
// ends, so the user doesn't get a second explanation of the same fault.
TEST_F(WatchdogTest, StandsDownOnceAStartupFailureWasReported) {
  set_stage(BootStage::kCreatingWindow);
  on_sleep = [this](int n) {
    if (n == 10) behaviour.recovery().report_startup_failure("window build failed");
  };
  EXPECT_FALSE(run());
  EXPECT_EQ(sleeps, 10);
  EXPECT_EQ(log(), std::vector<std::string>{"webview failed to initialize: window build failed"});
  EXPECT_EQ(dialogs.shown().size(), 1u);  // only the start-up error dialog
  EXPECT_FALSE(marker(kMarkerCompatMode));
}

// The flag is looked at before the first sleep, and stopping writes no log line, so an ordinary
// shutdown isn't mistaken for a healthy or failed start.
TEST_F(WatchdogTest, AStopRequestEndsItSilently) {
  const std::atomic<bool> stop{true};
  run_boot_watchdog(application, behaviour.recovery(), behaviour.visibility(), &stop);
  EXPECT_EQ(sleeps, 0);
  EXPECT_TRUE(log().empty());
}

TEST_F(WatchdogTest, DestroyingTheWatchdogStopsAndJoinsItsThread) {
  set_stage(BootStage::kSetupFinished);
  main_window_state(false, false);  // would stand down only after 1200 checks
  // The watchdog's thread raises this counter while the test thread reads it, so it has to be
  // atomic.
  std::atomic<int> checks{0};
  memory.clock.on_sleep([&checks](milliseconds) {
    ++checks;
    // A real pause of one millisecond keeps 1200 checks from rushing past before the destructor
    // can ask for the stop.
    std::this_thread::sleep_for(milliseconds(1));
  });
  {
    // The inner scope ends the watchdog's life before the expectations. Its destructor joins the
    // thread, so neither the counter nor the log can change while they are read.
    BootWatchdog watchdog;
    watchdog.spawn(application, behaviour.recovery(), behaviour.visibility());
    while (checks.load() < 3) std::this_thread::yield();
  }
  EXPECT_LT(checks.load(), 1200);
  EXPECT_TRUE(log().empty());  // it ended without standing down
}

}  // namespace
}  // namespace quelt::boot_guard
