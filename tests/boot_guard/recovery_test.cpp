/*
 * Checks how the program recovers when its web view fails, by running recovery actions against an
 * in-memory platform and then reading what they left behind: marker files, log lines, dialogs,
 * spawned processes and scheduled cleanups. Paths that end the process throw ProcessTerminated
 * here, so a test can go on and inspect the state at the moment of exit. Order matters as much as
 * outcome in several cases, and callbacks on the dialog and on spawning sample the state at that
 * instant. Message builders, the environment rewrite and the reload limit are plain value logic
 * and are tested without the fixture.
 */
#include "boot_guard/recovery.hpp"

#include <chrono>

#include "boot_guard/web_process_recovery.hpp"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/memory_file_ops.hpp"
#include "support/read_file.hpp"

#include "main/shell_fixture.hpp"

namespace quelt::boot_guard {
namespace {

using platform::Dialogs;
using platform::memory::ProcessTerminated;

// The shell fixture supplies the platform objects and helpers used below, such as dialogs,
// processes, data, marker() and log(). The tests compare log() with complete lists, so one extra
// or missing line fails them.
class RecoveryTest : public ::testing::Test, public testing::ShellFixture {
 protected:
  // Base classes are constructed before members, so the fixture's objects exist when this
  // reference is bound.
  Recovery& recovery = behaviour.recovery();
};

// Enabling and disabling compatibility mode both request a display reset, because either change
// must take effect on the next start with a fresh cache. The tray actions neither show a dialog
// nor start a process.
TEST_F(RecoveryTest, TrayActionsLeaveMarkersAndOneLogLine) {
  recovery.enable_compat_mode();
  EXPECT_TRUE(marker(kMarkerCompatMode));
  EXPECT_TRUE(marker(kMarkerResetPending));

  // The reset marker is taken away between steps; otherwise the one left by the previous action
  // would satisfy the next expectation.
  data.remove_marker(kMarkerResetPending);
  recovery.disable_compat_mode();
  EXPECT_FALSE(marker(kMarkerCompatMode));
  EXPECT_TRUE(marker(kMarkerResetPending));

  // Without the compatibility marker the reset is still requested and logged.
  data.remove_marker(kMarkerResetPending);
  recovery.disable_compat_mode();
  EXPECT_TRUE(marker(kMarkerResetPending));

  data.remove_marker(kMarkerResetPending);
  recovery.request_display_reset();
  EXPECT_TRUE(marker(kMarkerResetPending));
  EXPECT_FALSE(marker(kMarkerCompatMode));

  // Two "disabled" lines are expected from two calls, which shows that the second call logs even
  // though there was no compatibility marker left to remove.
  EXPECT_EQ(log(),
            (std::vector<std::string>{
                "compatibility mode enabled by user", "compatibility mode disabled by user",
                "compatibility mode disabled by user", "display cache reset requested by user"}));
  EXPECT_TRUE(dialogs.shown().empty());
  EXPECT_TRUE(processes.spawned.empty());
}

// One report has four effects: a log line, an error file, a reset marker and a dialog. The log and
// the file word the same reason differently, so the two strings can't share one constant.
TEST_F(RecoveryTest, StartupFailureIsLoggedWrittenMarkedAndShown) {
  bool marked_while_shown = false;
  // The marker is sampled while the dialog is up. A user may leave the dialog open or kill the
  // program from there, so the reset request has to be on disk before the dialog blocks.
  dialogs.on_show([&](const auto&) { marked_while_shown = marker(kMarkerResetPending); });
  EXPECT_FALSE(recovery.startup_failure_reported());

  recovery.report_startup_failure("no display");

  EXPECT_EQ(log(), std::vector<std::string>{"webview failed to initialize: no display"});
  EXPECT_EQ(testing::read_file(dir() / "boot_error.log"),
            "failed to initialize webview: no display");
  EXPECT_TRUE(marked_while_shown);
  EXPECT_TRUE(recovery.startup_failure_reported());
  const auto shown = dialogs.shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "Quelt Mail - Startup Error");
  EXPECT_EQ(shown[0].icon, Dialogs::Icon::kError);
  EXPECT_EQ(shown[0].buttons, Dialogs::Buttons::kOk);
  // The dialog text is built from the contact texts alone. The reason "no display" goes to the log
  // and the file, not to the user.
  EXPECT_EQ(shown[0].text, startup_error_message(recovery.texts()));

  // A second report replaces the file's content.
  recovery.report_startup_failure("again");
  EXPECT_EQ(testing::read_file(dir() / "boot_error.log"), "failed to initialize webview: again");
}

// A missing local folder leaves nowhere to write the marker or the file, yet the user must still
// learn why the program did not start. The report therefore may not stop at a failed write.
TEST_F(RecoveryTest, StartupFailureWithoutDataFolderStillShowsTheDialog) {
  memory.folders.local.reset();
  recovery.report_startup_failure("broken");
  EXPECT_EQ(dialogs.shown().size(), 1u);
  // The report must not bring the data folder into being as a side effect.
  EXPECT_FALSE(std::filesystem::exists(dir()));
}

// The startup error file is written through the data folder's file port: here a memory
// backend, so nothing of it reaches the real data folder.
TEST(RecoveryOverThePort, TheStartupErrorFileIsTheFilePortsOne) {
  // The data folder path lies inside a real temporary directory, while file contents go to the
  // memory backend. A write that bypassed the port would land on disk, where the last expectation
  // would notice it.
  quelt::testing::TempDir tmp;
  quelt::testing::MemoryFileOps files;
  platform::memory::MemoryPlatform memory;
  memory.folders.local = tmp.path();
  const DataFolder data{memory.folders, memory.clock, "com.queltmail.desk", files};
  platform::memory::MemoryDialogs dialogs;
  platform::memory::MemoryProcesses processes;
  platform::memory::MemorySystemTools tools;
  Recovery recovery{data, {memory.process, memory.single_instance, dialogs, processes, tools}};

  recovery.report_startup_failure("no display");

  // Dereferencing is fine here because the local folder was set above; without one there would be
  // no path to read.
  const auto dir = *data.app_data_dir();
  EXPECT_EQ(quelt::testing::read_whole(files, dir / "boot_error.log").value_or(""),
            "failed to initialize webview: no display");
  EXPECT_EQ(dialogs.shown().size(), 1U);
  EXPECT_FALSE(std::filesystem::exists(dir));
}

// Support staff rely on the exact code and wording, so the text is compared whole instead of by
// fragments.
TEST(RecoveryTexts, StartupErrorTextNamesTheRepairAndCodeWv2Init) {
  const RecoveryTexts texts{"help@quelt.invalid", "https://example.invalid/wv2"};
  EXPECT_EQ(
      startup_error_message(texts),
      "Quelt Mail could not start because the Microsoft WebView2 Runtime failed to initialize.\n"
      "\n"
      "To fix it, open Windows Settings > Apps > Installed apps, find \"Microsoft Edge WebView2 "
      "Runtime\", choose Modify, then Repair. If Repair is unavailable, reinstall it from "
      "https://example.invalid/wv2\n"
      "\n"
      "Then start Quelt Mail again. If the problem persists, contact help@quelt.invalid and "
      "mention code WV2-INIT.");
  // Default texts are enough, since this message contains neither the support address nor the
  // download link.
  EXPECT_EQ(display_problem_message(RecoveryTexts{}),
            "Quelt Mail is running but its window is not being drawn.\n"
            "\n"
            "This is almost always a graphics driver or Microsoft WebView2 problem, not a problem "
            "with your account or your mail.\n"
            "\n"
            "Quelt Mail will now restart with hardware acceleration turned off. Your mail is "
            "unaffected.");
}

// The expected text is spelled out in full so that blank lines and numbering are pinned too.
// Counting the blank ones, it has fifteen lines, ending with the question.
TEST(RecoveryTexts, StalledLaunchTextHasFifteenLines) {
  const RecoveryTexts texts{"help@quelt.invalid", "https://example.invalid/wv2"};
  const std::string asking =
      "Quelt Mail still cannot draw its window, even with hardware acceleration turned off.\n"
      "\n"
      "The Microsoft WebView2 Runtime on this computer appears to be damaged, or other software on "
      "this computer is blocking it. To repair it:\n"
      "\n"
      "1. Open Windows Settings, then Apps, then Installed apps.\n"
      "2. Find \"Microsoft Edge WebView2 Runtime\", choose Modify, then Repair.\n"
      "3. If Repair is unavailable, reinstall it from https://example.invalid/wv2\n"
      "4. Start Quelt Mail again.\n"
      "\n"
      "Detected WebView2 runtime: 2.50.6\n"
      "\n"
      "If this keeps happening, email help@quelt.invalid, mention code WV2-BOOT, and attach this "
      "file:\n"
      "/home/u/.local/share/com.queltmail.desk/boot.log\n"
      "\n"
      "Quit Quelt Mail now?";
  // The boolean selects the ending: false asks whether to quit, for a Yes/No dialog, and true
  // announces that the program will close, for a dialog with nothing to choose.
  EXPECT_EQ(webview_boot_failure_message(texts, "2.50.6", false,
                                         "/home/u/.local/share/com.queltmail.desk/boot.log"),
            asking);
  const auto closing = webview_boot_failure_message(texts, "", true, "boot.log");
  // An empty version leaves the label with nothing after it; the builder does not substitute a
  // wording of its own, so a caller that wants "not detected" must pass it.
  EXPECT_NE(closing.find("\nDetected WebView2 runtime: \n"), std::string::npos);
  EXPECT_NE(closing.find("\nboot.log\n"), std::string::npos);
  EXPECT_TRUE(closing.ends_with("\n\nQuelt Mail will now close."));
}

// The member function adds the log's location to the free function's text. The surrounding
// newlines in the search prove that the path stands on a line of its own.
TEST_F(RecoveryTest, StalledLaunchTextNamesTheBootLogOrItsBareName) {
  EXPECT_NE(recovery.webview_boot_failure_message("1", true).find(
                "\n" + (dir() / "boot.log").string() + "\n"),
            std::string::npos);
  // With no data folder there is no full path to give, so the message falls back to the bare file
  // name.
  memory.folders.local.reset();
  EXPECT_NE(recovery.webview_boot_failure_message("1", true).find("\nboot.log\n"),
            std::string::npos);
}

// The cleanup is scheduled for this process's own id, because the leftover web view processes can
// be stopped only once this one is gone. The exit code is 0 although the launch failed.
TEST_F(RecoveryTest, CloseAfterStalledLaunchSchedulesCleanupAndEndsWithZero) {
  EXPECT_THROW(
      {
        try {
          // The inner try reads the exit code, and the rethrow lets EXPECT_THROW confirm the type.
          // Without the rethrow the outer check would report that nothing was thrown.
          recovery.close_after_stalled_launch("2.50.6");
        } catch (const ProcessTerminated& ended) {
          EXPECT_EQ(ended.code, 0);
          throw;
        }
      },
      ProcessTerminated);
  const auto shown = dialogs.shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "Quelt Mail - Display Problem");
  EXPECT_EQ(shown[0].icon, Dialogs::Icon::kError);
  EXPECT_EQ(shown[0].text, recovery.webview_boot_failure_message("2.50.6", true));
  EXPECT_EQ(tools.scheduled, std::vector<std::uint32_t>{memory.process.pid});
  EXPECT_EQ(log(), std::vector<std::string>{"closing after a stalled launch"});
}

// A cleanup that can't be scheduled must not keep a stalled program open: it adds a log line and
// the process still ends with 0. The tool's own error text, "no tool", is not part of that line.
TEST_F(RecoveryTest, CloseAfterStalledLaunchLogsACleanupThatCannotStart) {
  tools.fail_schedule = "no tool";
  EXPECT_THROW(recovery.close_after_stalled_launch("x"), ProcessTerminated);
  EXPECT_EQ(log(), (std::vector<std::string>{"closing after a stalled launch",
                                             "could not schedule webview cleanup"}));
  EXPECT_EQ(processes.terminated_with, 0);
}

// This restart hands its own process id to the successor through the environment, so that the new
// process can wait for the old one to end.
TEST_F(RecoveryTest, RestartWithoutEventLoopRelaunchesWithTheSameArgumentsAndThePid) {
  // Traced through: the old value 17 is replaced in place by this process's id, 4242, the
  // activation token is dropped because it has been used, and the other two variables keep their
  // values and order.
  processes.env = {"HOME=/home/u", "QUELT_MAIL_RESTART_AFTER_PID=17", "LANG=C",
                   "XDG_ACTIVATION_TOKEN=used-up"};
  bool released_before_spawn = false;
  // The single-instance claim has to be given up before the spawn. Otherwise the new process could
  // find the old one still holding it and treat itself as a second launch.
  processes.on_spawn = [&] { released_before_spawn = memory.single_instance.released; };
  memory.process.arguments = {"./quelt-mail", "--autostart", "mailto:a@b.c"};

  EXPECT_THROW(recovery.restart_without_event_loop(), ProcessTerminated);

  EXPECT_TRUE(released_before_spawn);
  ASSERT_EQ(processes.spawned.size(), 1u);
  const auto& spawned = processes.spawned[0];
  // The program is the resolved executable path, which also replaces the relative "./quelt-mail"
  // as first argument; a relative path would depend on the working directory. The remaining
  // arguments pass through unchanged.
  EXPECT_EQ(spawned.program, "/opt/quelt/quelt-mail");
  EXPECT_EQ(spawned.args, (std::vector<platform::OsString>{"/opt/quelt/quelt-mail", "--autostart",
                                                           "mailto:a@b.c"}));
  EXPECT_EQ(
      spawned.environment,
      (std::vector<std::string>{"HOME=/home/u", "QUELT_MAIL_RESTART_AFTER_PID=4242", "LANG=C"}));
  EXPECT_EQ(log(), std::vector<std::string>{"restarting without the event loop"});
  EXPECT_EQ(processes.terminated_with, 0);
}

// The process ends even when no successor starts, since by then the instance claim has been handed
// back and the caller does not expect control to return.
TEST_F(RecoveryTest, RestartThatCannotStartIsLoggedAndTheProcessEndsAnyway) {
  processes.fail_spawn = "Permission denied (os error 13)";
  EXPECT_THROW(recovery.restart_without_event_loop(), ProcessTerminated);
  EXPECT_EQ(log(), (std::vector<std::string>{"restarting without the event loop",
                                             "restart failed: Permission denied (os error 13)"}));

  processes.fail_spawn.reset();
  // Now the spawn would succeed, but the path of the executable is unknown. Nothing may be spawned
  // in that case, and the process still ends.
  memory.process.executable.reset();
  EXPECT_THROW(recovery.restart_without_event_loop(), ProcessTerminated);
  EXPECT_TRUE(processes.spawned.empty());
}

TEST_F(RecoveryTest, ApplicationRestartStartsFromTheLaunchEnvironmentLessThisLaunchsOwn) {
  // A user's own renderer switch stays; the restart variable and a launcher's activation
  // tokens served this launch only.
  processes.env = {"A=1",
                   "QUELT_MAIL_RESTART_AFTER_PID=17",
                   "XDG_ACTIVATION_TOKEN=t",
                   "DESKTOP_STARTUP_ID=x_TIME1",
                   "WEBKIT_DISABLE_DMABUF_RENDERER=1",
                   "QUELT_MAIL_RESTART_AFTER_PIDX=kept",
                   "B=x=y"};
  // Unlike the restart without the event loop, this one adds no process id of its own: the
  // variable holding 17 disappears and nothing takes its place.
  EXPECT_THROW(recovery.restart_application(), ProcessTerminated);
  ASSERT_EQ(processes.spawned.size(), 1u);
  // Names are matched up to the equals sign, so the variable ending in PIDX survives, and a value
  // that itself contains an equals sign, as in "B=x=y", stays whole.
  EXPECT_EQ(processes.spawned[0].environment,
            (std::vector<std::string>{"A=1", "WEBKIT_DISABLE_DMABUF_RENDERER=1",
                                      "QUELT_MAIL_RESTART_AFTER_PIDX=kept", "B=x=y"}));
  EXPECT_EQ(processes.spawned[0].args,
            (std::vector<platform::OsString>{"/opt/quelt/quelt-mail", "--autostart"}));
  EXPECT_TRUE(memory.single_instance.released);
}

// The result answers whether the caller may go on as if the process were gone. A timeout and a
// failed wait both give false, while a process that can't be opened counts as gone.
TEST_F(RecoveryTest, WaitForProcessExitMapsResultsAndNeverWaitsOnImpossibleIds) {
  using Wait = platform::Processes::WaitResult;
  // Id 13 is left out on purpose: an id without an entry plays the process that can't be opened.
  processes.waits = {{10, Wait::kExited}, {11, Wait::kTimedOut}, {12, Wait::kFailed}};
  const std::chrono::milliseconds limit(15000);
  EXPECT_TRUE(recovery.wait_for_process_exit(10, limit));
  EXPECT_FALSE(recovery.wait_for_process_exit(11, limit));
  EXPECT_FALSE(recovery.wait_for_process_exit(12, limit));
  EXPECT_TRUE(recovery.wait_for_process_exit(13, limit));  // cannot be opened
  EXPECT_EQ(processes.waited.size(), 4u);
  EXPECT_EQ(processes.waited[0].second, limit);

  processes.waited.clear();
  // Zero and ids above 2147483647 don't fit a positive signed 32-bit process id, so they count as
  // gone at once. The empty wait list proves that the platform was not asked.
  EXPECT_TRUE(recovery.wait_for_process_exit(0, limit));
  EXPECT_TRUE(recovery.wait_for_process_exit(2147483648u, limit));
  EXPECT_TRUE(recovery.wait_for_process_exit(4294967295u, limit));
  EXPECT_TRUE(processes.waited.empty());
  // The largest positive signed 32-bit value is still a possible id, so it must reach the platform
  // and return its timeout.
  processes.waits[2147483647u] = Wait::kTimedOut;
  EXPECT_FALSE(recovery.wait_for_process_exit(2147483647u, limit));
}

// The first entry is overwritten where it stands and later duplicates are removed, so two entries
// become one. If there is none, the variable goes to the end.
TEST(SetRestartAfterPidEnv, ReplacesOrAppendsTheVariableOnly) {
  EXPECT_EQ(set_restart_after_pid_env({"A=1", "B=2"}, "99"),
            (std::vector<std::string>{"A=1", "B=2", "QUELT_MAIL_RESTART_AFTER_PID=99"}));
  EXPECT_EQ(set_restart_after_pid_env(
                {"QUELT_MAIL_RESTART_AFTER_PID=1", "A=1", "QUELT_MAIL_RESTART_AFTER_PID=2"}, "99"),
            (std::vector<std::string>{"QUELT_MAIL_RESTART_AFTER_PID=99", "A=1"}));
  // A longer name that merely starts the same is another variable.
  EXPECT_EQ(set_restart_after_pid_env({"QUELT_MAIL_RESTART_AFTER_PID_X=1"}, "5"),
            (std::vector<std::string>{"QUELT_MAIL_RESTART_AFTER_PID_X=1",
                                      "QUELT_MAIL_RESTART_AFTER_PID=5"}));
}

}  // namespace
}  // namespace quelt::boot_guard

namespace quelt::boot_guard {
namespace {

// On Linux the dialogs name the engine that is there and the package that brings it.
TEST(RecoveryTexts, TheWebKitGtkTextsNameItsPackageAndNothingOfWindows) {
  RecoveryTexts texts{"help@quelt.invalid", "https://example.invalid/wv2"};
  texts.engine = RecoveryTexts::Engine::kWebKitGtk;
  texts.engine_package = "libwebkit2gtk-4.1-0";
  const std::string stalled =
      webview_boot_failure_message(texts, "2.50.6", false, "/home/u/boot.log");
  // All four messages go through the same checks, with the text streamed into each failure so that
  // the message at fault can be told apart.
  for (const auto& text : {startup_error_message(texts), display_problem_message(texts), stalled,
                           web_process_failure_message(texts, "crashed", "/home/u/boot.log")}) {
    EXPECT_NE(text.find("WebKitGTK"), std::string::npos) << text;
    EXPECT_EQ(text.find("WebView2"), std::string::npos) << text;
    EXPECT_EQ(text.find("Windows"), std::string::npos) << text;
    // The download link is set in the texts above, yet it must not appear, because on this engine
    // the repair is a package reinstall.
    EXPECT_EQ(text.find("example.invalid/wv2"), std::string::npos) << text;
  }
  EXPECT_NE(startup_error_message(texts).find("reinstall the package libwebkit2gtk-4.1-0"),
            std::string::npos);
  // The WV2 codes stay the same for both engines, even though the name WebView2 is gone from the
  // text.
  EXPECT_NE(startup_error_message(texts).find("code WV2-INIT."), std::string::npos);
  EXPECT_NE(stalled.find("\nDetected WebKitGTK version: 2.50.6\n"), std::string::npos);
  EXPECT_NE(stalled.find("mention code WV2-BOOT"), std::string::npos);
  EXPECT_TRUE(stalled.ends_with("\n/home/u/boot.log\n\nQuit Quelt Mail now?")) << stalled;
}

// Time is passed in as an argument, so the tests step through minutes without sleeping.
TEST(WebProcessRestarts, ReloadsAreBoundedWithinThePeriodAndThenGivenUp) {
  using namespace std::chrono_literals;
  const std::chrono::steady_clock::time_point start{};
  // Up to three reloads are allowed within sixty seconds. With a step of 61 seconds the previous
  // reload has already left the period, so the count never builds up.
  WebProcessRestarts spaced(3, 60s);
  // Ends far apart never reach the bound.
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(spaced.may_reload(start + i * 61s)) << i;

  WebProcessRestarts burst(3, 60s);
  EXPECT_TRUE(burst.may_reload(start));
  EXPECT_TRUE(burst.may_reload(start + 10s));
  EXPECT_TRUE(burst.may_reload(start + 20s));
  // Reloads at 0, 10 and 20 seconds use up the three, and all of them are less than sixty seconds
  // old at 30, so the fourth is refused.
  EXPECT_FALSE(burst.may_reload(start + 30s));
  // Once given up, the program is closing: no later end reloads.
  EXPECT_FALSE(burst.may_reload(start + 10min));
}

}  // namespace
}  // namespace quelt::boot_guard
