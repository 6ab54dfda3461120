/*
 * Runs the application's start-up against in-memory ports and checks its exit code, log lines,
 * markers and registered states. The order matters: a restarted launch first waits for its
 * predecessor, a launch that hands over to a running instance stops before it touches the markers,
 * and leftover webview processes are stopped before the render caches are purged. The fixture's
 * service callbacks append to one shared list, which makes that order visible. Compatibility mode
 * is tested apart from this, by applying it directly to a context.
 */
#include "main/app_main.hpp"

#include <algorithm>
#include <typeindex>

#include <gtest/gtest.h>

#include "boot_guard/boot_state.hpp"
#include "default_mail/mailto_argument.hpp"
#include "downloads/completed_downloads.hpp"
#include "mail_notification/notification_argument.hpp"
#include "main/shell_states.hpp"
#include "startup_fixture.hpp"
#include "support/memory_file_ops.hpp"
#include "sync_socket/sync_sockets.hpp"

namespace quelt::app {
namespace {

TEST(RestartPid, ParsesTrimmedUnsigned32BitDecimal) {
  struct Case {
    std::string value;
    std::optional<std::uint32_t> pid;
  };
  // Surrounding spaces and a single plus sign are accepted. 4294967295 is the largest 32-bit
  // value, and one more is refused instead of wrapping to 0. A space between digits or a byte that
  // is not a digit also gives no pid.
  const Case cases[] = {
      {" 42 ", 42u},         {"+42", 42u},          {"42", 42u},
      {"4294967295", 4294967295u},                  {"-42", std::nullopt},
      {"4294967296", std::nullopt},                 {"abc", std::nullopt},
      {"", std::nullopt},    {"+", std::nullopt},   {"-", std::nullopt},
      {"++42", std::nullopt}, {"4 2", std::nullopt}, {"\xFF" "42", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_restart_pid(c.value), c.pid) << "value: " << c.value;
  }
}

class AppMainTest : public ::testing::Test, public testing::StartupFixture {
 protected:
  // The callbacks capture this, so they read process_exits and the folder at the time they are
  // called, and a test can change either after construction.
  AppMainTest() {
    services.wait_for_process_exit = [this](std::uint32_t pid, std::chrono::milliseconds timeout) {
      calls.push_back("wait " + std::to_string(pid) + " " + std::to_string(timeout.count()));
      return process_exits;
    };
    services.stop_leftover_webview_processes = [this]() -> Result<std::size_t> {
      // Two entries are recorded per call: the call itself, then whether the cache folder still
      // exists at that moment.
      calls.push_back("stop leftovers");
      // The purge must not have happened yet.
      calls.push_back(std::filesystem::exists(dir() / "EBWebView/GPUCache") ? "caches present"
                                                                           : "caches gone");
      return std::size_t{3};
    };
    services.report_startup_failure = [this](std::string_view error) {
      calls.push_back("report " + std::string(error));
    };
  }

  // Each call is a complete launch on the same ports and data folder, so a test that launches
  // repeatedly has to reset what the previous launch left behind.
  int run() { return app_main(ports, data, services, {}); }

  ShellServices services;
  std::vector<std::string> calls;
  // The answer given to the wait for the previous process; false stands for a timeout.
  bool process_exits = true;
};

TEST_F(AppMainTest, TheRestartVariableIsRemovedAndWaitedForOnlyWhenValid) {
  struct Case {
    std::string value;
    bool waits;
  };
  // 0 and the process's own pid are readable numbers, but neither is waited for, so a successful
  // parse alone is not enough.
  const Case cases[] = {{" 42 ", true}, {"+42", true}, {"-42", false}, {"4294967296", false},
                        {"abc", false}, {"", false},   {"0", false},   {"4242", false /* own pid */}};
  for (const auto& c : cases) {
    // The recorded calls and the exit code are cleared because all eight launches share them.
    calls.clear();
    memory.process.environment[kRestartVariable] = c.value;
    memory.shell.exit_code.reset();
    run();
    // The variable must be gone even when its value was refused.
    EXPECT_FALSE(memory.process.env_var(kRestartVariable)) << c.value;
    // Waiting has to be the first recorded call, with a timeout of 15000 milliseconds.
    EXPECT_EQ(!calls.empty() && calls.front() == "wait 42 15000", c.waits) << c.value;
  }
  // Only the two valid values produced a line, and both said the process exited.
  const auto lines = log();
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "restarted after a stalled launch, previous process exited"),
            2);
}

TEST_F(AppMainTest, APreviousProcessStillRunningIsLoggedAndStartUpGoesOn) {
  memory.process.environment[kRestartVariable] = "42";
  // The wait reports that the process did not exit. That changes the log line but does not stop
  // the launch.
  process_exits = false;
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(logged("restarted after a stalled launch, previous process is still running"));
  EXPECT_TRUE(memory.shell.started);
}

TEST_F(AppMainTest, LeftoverProcessesAreStoppedBeforeTheCachesArePurged) {
  // Two folders hold render caches and one holds stored page data, which must survive the purge.
  std::filesystem::create_directories(dir() / "EBWebView/GPUCache");
  std::filesystem::create_directories(dir() / "EBWebView/Default/Code Cache/js");
  std::filesystem::create_directories(dir() / "EBWebView/Default/Local Storage");
  // Both markers are set, so this one launch has to stop the processes and purge the caches, and
  // then remove both markers.
  data.create_marker(boot_guard::kMarkerStalled);
  data.create_marker(boot_guard::kMarkerResetPending);

  run();

  // "caches present" proves that the callback ran while the folder still existed.
  EXPECT_EQ(calls, (std::vector<std::string>{"stop leftovers", "caches present"}));
  EXPECT_FALSE(data.marker_exists(boot_guard::kMarkerStalled));
  EXPECT_FALSE(data.marker_exists(boot_guard::kMarkerResetPending));
  EXPECT_FALSE(std::filesystem::exists(dir() / "EBWebView/GPUCache"));
  EXPECT_FALSE(std::filesystem::exists(dir() / "EBWebView/Default/Code Cache"));
  EXPECT_TRUE(std::filesystem::exists(dir() / "EBWebView/Default/Local Storage"));
  const auto lines = log();
  // The number comes from the callback, which returns 3.
  const auto stopped = std::find(lines.begin(), lines.end(), "stopped 3 leftover webview processes");
  const auto purging = std::find(lines.begin(), lines.end(), "purging webview render caches");
  ASSERT_NE(stopped, lines.end());
  EXPECT_LT(stopped, purging);
}

// The render caches are removed through the data folder's file port: here a memory backend.
// A link among them goes, and what it leads to stays.
TEST(AppMainOverThePort, TheCachesArePurgedThroughTheFilePort) {
  quelt::testing::TempDir tmp;
  quelt::testing::MemoryFileOps files;
  platform::memory::MemoryPlatform memory;
  memory.folders.local = tmp.path();
  platform::Platform ports = memory.ports();
  // The fourth argument replaces the file port, so the files created below exist in memory and not
  // under tmp.
  const boot_guard::DataFolder data{memory.folders, memory.clock, "com.queltmail.desk", files};
  const auto dir = *data.app_data_dir();
  for (const char* file : {"EBWebView/GPUCache/data_0", "EBWebView/Default/Code Cache/js/index",
                           "EBWebView/Default/Local Storage/leveldb", "elsewhere/kept"}) {
    ASSERT_TRUE(quelt::testing::put_file(files, dir / file, "x")) << file;
  }
  // The link target is relative to the link's own folder: from EBWebView, ../elsewhere leads to
  // the elsewhere folder beside it. Following the link during the purge would delete
  // elsewhere/kept.
  ASSERT_TRUE(files.make_symbolic_link(dir / "EBWebView/ShaderCache", "../elsewhere"));
  data.create_marker(boot_guard::kMarkerResetPending);

  // Default services are enough here, since the purge goes through the data folder and needs none
  // of the callbacks.
  app_main(ports, data, ShellServices{}, {});

  EXPECT_FALSE(data.marker_exists(boot_guard::kMarkerResetPending));
  for (const char* gone : {"EBWebView/GPUCache", "EBWebView/Default/Code Cache",
                           "EBWebView/ShaderCache"}) {
    EXPECT_FALSE(files.status(dir / gone)) << gone;
  }
  for (const char* kept : {"EBWebView/Default/Local Storage/leveldb", "elsewhere/kept"}) {
    EXPECT_TRUE(files.status(dir / kept)) << kept;
  }
}

TEST_F(AppMainTest, AFailedLeftoverCheckIsLogged) {
  // The callback returns its failure as a value, and the launch turns it into a log line.
  services.stop_leftover_webview_processes = []() -> Result<std::size_t> { return fail("no /proc"); };
  data.create_marker(boot_guard::kMarkerStalled);
  run();
  EXPECT_TRUE(logged("could not check for leftover webview processes"));
}

TEST_F(AppMainTest, ALaunchThatHandsOverExitsZeroAndLeavesTheMarkers) {
  memory.single_instance.role = platform::SingleInstance::Role::kHandedOver;
  memory.process.arguments = {"quelt-mail", "mailto:someone@example.org"};
  data.create_marker(boot_guard::kMarkerStalled);
  data.create_marker(boot_guard::kMarkerResetPending);

  // Handing over counts as success. The whole argument list is forwarded, program name included,
  // and both markers stay for the instance that does its own start-up.
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(memory.single_instance.forwarded, memory.process.arguments);
  EXPECT_TRUE(data.marker_exists(boot_guard::kMarkerStalled));
  EXPECT_TRUE(data.marker_exists(boot_guard::kMarkerResetPending));
  // No callback ran: nothing was waited for, stopped or reported.
  EXPECT_TRUE(calls.empty());
  EXPECT_FALSE(memory.shell.started);
  EXPECT_EQ(log(), std::vector<std::string>{"---- launch ----"});
}

TEST_F(AppMainTest, AFailedHandOverIsLoggedAndEndsNonZeroWithoutRunningAlone) {
  memory.single_instance.role = platform::SingleInstance::Role::kHandOverFailed;
  memory.process.arguments = {"quelt-mail", "mailto:someone@example.org"};
  data.create_marker(boot_guard::kMarkerStalled);

  // A separate exit code tells this case from a successful hand-over. The shell must not start,
  // because another instance is already running.
  EXPECT_EQ(run(), kExitHandOverFailed);
  EXPECT_TRUE(data.marker_exists(boot_guard::kMarkerStalled));
  EXPECT_FALSE(memory.shell.started);
  EXPECT_EQ(log(), (std::vector<std::string>{
                       "---- launch ----", "could not hand the launch over to the running instance"}));
}

TEST_F(AppMainTest, StatesAreRegisteredInOrderWithTheArgumentsTheyHold) {
  // The mailto argument has spaces around it, which are gone when the state returns it below.
  // --autostart ends up in neither of the two pending states.
  memory.process.arguments = {"quelt-mail", "--autostart", " mailto:a@example.org ",
                              "quelt://notification/open?id=abc_1"};
  shell::AppHandle seen;
  services.forward_command_request = [](shell::CommandRequest&&) { return false; };
  // The setup step runs inside the loop; catch the app there through the tray hook.
  services.build_tray = [&seen](const shell::AppHandle& app) -> Result<bool> {
    // Copying the handle keeps the states readable after run has returned.
    seen = app;
    return false;
  };
  EXPECT_EQ(run(), 0);
  ASSERT_TRUE(seen);

  const std::vector<std::type_index> expected = {
      typeid(TrayState),          typeid(TrayMenuState),
      typeid(CloseToTrayState),   typeid(boot_guard::BootState),
      typeid(sync_socket::SyncSockets), typeid(default_mail::PendingMailto),
      typeid(downloads::CompletedDownloads), typeid(mail_notification::PendingNotificationOpen),
  };
  // The comparison covers the order of registration as well as the set of types, so moving one
  // registration makes it fail.
  EXPECT_EQ(seen->states().order(), expected);
  EXPECT_EQ(seen->state<default_mail::PendingMailto>()->take_all(),
            std::vector<std::string>{"mailto:a@example.org"});
  EXPECT_EQ(seen->state<mail_notification::PendingNotificationOpen>()->take(), "abc_1");
  EXPECT_EQ(seen->facilities(),
            (std::vector<std::string>{"single-instance", "deep-link", "shell", "clipboard-manager",
                                      "notification", "updater", "process", "dialog", "window-state"}));
  // The thread was started with a stack of 8 MiB, which is 8388608 bytes.
  EXPECT_EQ(memory.threads.last_stack_bytes, 8u * 1024 * 1024);
}

TEST_F(AppMainTest, AContextThreadThatCannotStartEndsWith101) {
  // A thread that fails to start ends the launch with 101 before the shell is started.
  memory.threads.fail_start = "Resource temporarily unavailable (os error 11)";
  EXPECT_EQ(run(), 101);
  EXPECT_FALSE(memory.shell.started);
}

TEST_F(AppMainTest, AFailedApplicationBuildIsReportedAndEndsWithOne) {
  memory.shell.fail_start = "cannot open display";
  EXPECT_EQ(run(), 1);
  // The shell's error text reaches the report callback unchanged. Setup has not begun by then, so
  // its log line is absent.
  EXPECT_EQ(calls.back(), "report cannot open display");
  EXPECT_FALSE(logged("startup: setup started"));
}

TEST_F(AppMainTest, CompatModeAppendsTheSwitchesToTheMainWindow) {
  data.create_marker(boot_guard::kMarkerCompatMode);
  struct Case {
    std::optional<std::string> before;
    std::string after;
  };
  const std::string switches(kCompatModeSwitches);
  // Pins the length of the switches, so an unintended edit to the constant is noticed.
  ASSERT_EQ(switches.size(), 69u);
  // A missing and an empty setting both give the switches alone, with no leading space. Existing
  // arguments stay in front, separated by one space.
  const Case cases[] = {
      {std::nullopt, switches},
      {"", switches},
      {"--lang=de", "--lang=de " + switches},
  };
  for (const auto& c : cases) {
    // A fresh context is needed for each case because the switches are appended in place and would
    // otherwise pile up.
    context::Context context;
    context.config.windows.emplace_back();
    context.config.windows.back().additional_browser_args = c.before;
    apply_compat_mode(context, data);
    EXPECT_EQ(context.config.windows.front().additional_browser_args, c.after);
  }
  EXPECT_TRUE(logged("compatibility mode active, hardware acceleration disabled"));
}

TEST_F(AppMainTest, CompatModeWithoutWindowsChangesNothing) {
  data.create_marker(boot_guard::kMarkerCompatMode);
  context::Context context;
  // The marker is set, but there is no window to change. No window is added, and the log does not
  // claim that the mode is active.
  apply_compat_mode(context, data);
  EXPECT_TRUE(context.config.windows.empty());
  EXPECT_FALSE(logged("compatibility mode active, hardware acceleration disabled"));
}

TEST_F(AppMainTest, WithoutTheMarkerTheSwitchesStayAsConfigured) {
  context::Context context;
  context.config.windows.emplace_back();
  apply_compat_mode(context, data);
  // The setting stays unset; it is not replaced by an empty string.
  EXPECT_FALSE(context.config.windows.front().additional_browser_args);
}

}  // namespace
}  // namespace quelt::app
