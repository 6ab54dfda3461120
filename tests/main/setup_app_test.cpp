/*
 * Runs the start-up of the program over in-memory ports and checks the order of its steps and how
 * each failure ends. app_main enters the memory shell's loop, which runs the setup step: tray,
 * watchdog, window creation, fitting, saved zoom. The fixture replaces the outside services with
 * stubs that note their names in one shared list, so order can be compared directly. Errors from
 * the tray or the window end the launch with 1, while a refused zoom or a failed link registration
 * lets it go on.
 */
#include "main/setup_app.hpp"

#include <cmath>
#include <fstream>
#include <optional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "boot_guard/boot_state.hpp"
#include "main/app_main.hpp"
#include "startup_fixture.hpp"

namespace quelt::app {
namespace {

TEST(LaunchedAtLogin, OnlyAnExactArgumentAfterTheProgramNameCounts) {
  struct Case {
    std::vector<platform::OsString> args;
    bool at_login;
  };
  // The comparison is exact in case, blanks and suffix, and starts at the second element, so an
  // empty command line is also answered without a match.
  const Case cases[] = {
      {{}, false},
      {{"quelt-mail"}, false},
      {{"--autostart"}, false},  // the program name itself
      {{"quelt-mail", "--autostart"}, true},
      {{"quelt-mail", "mailto:x@y.z", "--autostart"}, true},
      {{"quelt-mail", "--AUTOSTART"}, false},
      {{"quelt-mail", " --autostart"}, false},
      {{"quelt-mail", "--autostart=1"}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(launched_at_login(c.args), c.at_login) << ::testing::PrintToString(c.args);
  }
}

// The configured minimum reaches window fitting as it is written, fractions included.
TEST(SetupStep, TheConfiguredMinimumSizeKeepsItsFraction) {
  // 799.5 would lose its half and 1e10 would not fit if the size passed through a 32-bit integer.
  EXPECT_EQ(configured_minimum_size(799.5), 799.5);
  EXPECT_EQ(configured_minimum_size(1e10), 1e10);
  // A missing, zero, negative, NaN or infinite size becomes 0.0, so fitting gets a finite,
  // non-negative number.
  for (const std::optional<double> none :
       {std::optional<double>(), std::optional<double>(0.0), std::optional<double>(-3.5),
        std::optional<double>(std::nan("")), std::optional<double>(HUGE_VAL)}) {
    EXPECT_EQ(configured_minimum_size(none), 0.0);
  }
}

class SetupTest : public ::testing::Test, public testing::StartupFixture {
 protected:
  SetupTest() {
    services.build_tray = [this](const shell::AppHandle&) -> Result<bool> {
      calls.push_back("tray");
      // Read at each launch, so a test can set tray_built afterwards. False means that no tray is
      // there, which is not an error.
      return tray_built;
    };
    services.spawn_boot_watchdog = [this](const shell::AppHandle&) { calls.push_back("watchdog"); };
    services.fit_window_to_screen = [this](const shell::AppHandle&, platform::Window&, double w,
                                           double h) {
      calls.push_back(fmt::format("fit {}x{}", w, h));
    };
    services.report_startup_failure = [this](std::string_view error) {
      // The stub writes this log line itself, so a test can see where the report falls among the
      // start-up lines.
      data.append_boot_log("webview failed to initialize: " + std::string(error));
      calls.push_back("report");
    };
  }

  // Runs app_main; the memory shell runs the setup step inside its loop.
  int launch() { return app_main(ports, data, services, {}); }

  // Throws if no window was created, and gives the oldest one, so a test that launches several
  // times must clear the list in between.
  platform::memory::MemoryWindow& main_window() { return *memory.shell.windows.at(0); }

  // Needs an existing data folder: the stream does not create it, and its failure would go
  // unnoticed here.
  void set_start_minimized() { std::ofstream(dir() / "start_minimized") << "1"; }

  ShellServices services;
  std::vector<std::string> calls;
  bool tray_built = true;
};

TEST_F(SetupTest, TheWindowStartsHiddenOnlyWhenAllThreeConditionsHold) {
  struct Case {
    bool autostart;
    bool start_minimized;
    bool tray;
    bool hidden;
  };
  // The first row has all three conditions, and each later row takes away exactly one. Without a
  // tray a hidden window could not be brought back from there.
  const Case cases[] = {
      {true, true, true, true},
      {true, true, false, false},
      {true, false, true, false},
      {false, true, true, false},
  };
  for (const auto& c : cases) {
    testing::StartupFixture fresh;
    // All rows share one memory shell, so its windows, recorded requests and exit code must not
    // leak into the next launch.
    memory.shell.windows.clear();
    memory.shell.visibility_requested.clear();
    memory.shell.exit_code.reset();
    // Also removes the start_minimized file of the row before.
    std::filesystem::remove_all(dir());
    std::filesystem::create_directories(dir());
    if (c.start_minimized) set_start_minimized();
    memory.process.arguments = c.autostart
                                   ? std::vector<platform::OsString>{"quelt-mail", "--autostart"}
                                   : std::vector<platform::OsString>{"quelt-mail"};
    tray_built = c.tray;

    ASSERT_EQ(launch(), 0);
    ASSERT_EQ(memory.shell.windows.size(), 1u);
    // The window is already requested hidden at creation, so it does not flash up first. The later
    // count expects one explicit hide on top of that.
    EXPECT_EQ(memory.shell.visibility_requested.at(0), !c.hidden);
    EXPECT_EQ(main_window().visible, !c.hidden);
    const auto& window_calls = main_window().calls;
    EXPECT_EQ(std::count(window_calls.begin(), window_calls.end(), "hide"), c.hidden ? 1 : 0);
  }
}

TEST_F(SetupTest, StepsRunInOrderAndEveryStageIsLogged) {
  EXPECT_EQ(launch(), 0);
  // The tray comes before the window because its result helps decide whether the window may start
  // hidden. Fitting needs the created window and so comes last.
  EXPECT_EQ(calls, (std::vector<std::string>{"tray", "watchdog", "fit 900x600"}));
  EXPECT_EQ(memory.deep_links.registered, std::vector<std::string>{"quelt"});

  std::vector<std::string> startup_lines;
  // Lines end in an elapsed time that differs between runs, so each is cut at " after"; a line
  // without that word is kept whole.
  for (const auto& line : log()) {
    if (line.rfind("startup: ", 0) == 0)
      startup_lines.push_back(line.substr(0, line.find(" after")));
  }
  EXPECT_EQ(startup_lines, (std::vector<std::string>{
                               "startup: setup started", "startup: tray ready",
                               "startup: creating the webview window",
                               "startup: webview window created", "startup: setup finished"}));
}

// Launches held while the instance was starting are handed on once the main window exists,
// and only after the setup step has finished.
TEST_F(SetupTest, HeldLaunchesAreHandedOnOnceTheMainWindowIsBuilt) {
  // Notes the window and the boot stage at the moment of the call, which proves the order and not
  // only that the call happened.
  services.on_main_window_built = [this](const shell::AppHandle& app) {
    const auto* boot = app->state<boot_guard::BootState>();
    calls.push_back(fmt::format("main window built: {} at stage {}", app->window("main") != nullptr,
                                boot->stage.load()));
  };
  EXPECT_EQ(launch(), 0);
  EXPECT_EQ(calls, (std::vector<std::string>{"tray", "watchdog", "fit 900x600",
                                             "main window built: true at stage 4"}));

  // No window, no hand-on: the launch ends with the start-up error instead.
  calls.clear();
  memory.shell.windows.clear();
  memory.shell.fail_create = "no display";
  memory.shell.exit_code.reset();
  EXPECT_EQ(launch(), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "main window built: true at stage 4"), 0);
}

TEST_F(SetupTest, ASavedZoomIsAppliedAndTheDefaultIsLeftAlone) {
  struct Case {
    std::optional<std::string> file;
    std::optional<double> zoom;
  };
  // A stored "1.00" is treated like no file: the window's zoom stays unset, which shows that no
  // zoom was applied to it at all.
  const Case cases[] = {{std::nullopt, std::nullopt}, {"1.00", std::nullopt}, {"1.25", 1.25}};
  for (const auto& c : cases) {
    memory.shell.windows.clear();
    memory.shell.exit_code.reset();
    std::filesystem::create_directories(dir());
    // Removes the file of the previous row, since a row without one must start with none.
    std::filesystem::remove(dir() / "interface_zoom");
    if (c.file) std::ofstream(dir() / "interface_zoom") << *c.file;
    ASSERT_EQ(launch(), 0);
    EXPECT_EQ(main_window().zoom, c.zoom);
  }
}

TEST_F(SetupTest, AZoomTheWebViewRefusesDoesNotStopTheLaunch) {
  std::filesystem::create_directories(dir());
  std::ofstream(dir() / "interface_zoom") << "1.50";
  memory.shell.fail_create.reset();
  // The fault is injected on the window the shell is about to create.
  services.fit_window_to_screen = [](const shell::AppHandle&, platform::Window& window, double,
                                     double) {
    // Works because fitting gets the finished window before the saved zoom is applied to it. The
    // cast to a reference throws if the window is not the memory one.
    dynamic_cast<platform::memory::MemoryWindow&>(window).failures["set_zoom"] = "zoom refused";
  };
  ASSERT_EQ(launch(), 0);
  EXPECT_FALSE(main_window().zoom);
  // The setup still reaches its last stage, with nothing logged after it.
  EXPECT_EQ(log().back().rfind("startup: setup finished after ", 0), 0u);
}

TEST_F(SetupTest, AFailedWindowBuildIsReportedAndEndsWithOne) {
  memory.shell.fail_create = "web process crashed";
  EXPECT_EQ(launch(), 1);
  const auto lines = log();
  ASSERT_GE(lines.size(), 2u);
  // The stage is logged before the attempt, so a failed creation leaves this line with no
  // "created" line after it, and the log shows where start-up stopped.
  EXPECT_EQ(lines[lines.size() - 2].rfind("startup: creating the webview window after ", 0), 0u);
  EXPECT_EQ(lines.back(), "webview failed to initialize: web process crashed");
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "report"), 1);
}

TEST_F(SetupTest, AFailingTrayBuildEndsTheSetupStep) {
  services.build_tray = [](const shell::AppHandle&) -> Result<bool> {
    // An error differs from a false result: false lets the launch go on with a visible window,
    // while an error stops the step before the window is created.
    return fail("bad tray image");
  };
  EXPECT_EQ(launch(), 1);
  EXPECT_TRUE(memory.shell.windows.empty());
}

TEST_F(SetupTest, AConfigurationWithoutMainFailsTheSetup) {
  context::Context context;
  // One window is configured, but under another label, so the lookup goes by label and does not
  // settle for the first entry.
  context.config.windows.emplace_back();
  context.config.windows.back().label = "other";
  shell::AppBuilder builder(ports, data);
  // setup_app is called directly here, without app_main, so the test has to supply the boot state
  // itself.
  builder.manage(std::make_shared<boot_guard::BootState>(memory.clock.steady_now()));
  auto app = builder.build(std::move(context));
  ASSERT_TRUE(app);
  auto status = setup_app(*app, services);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().text, "main window is missing from the app configuration");
}

TEST_F(SetupTest, AFailedDeepLinkRegistrationOnlyWarns) {
  // The window is still created and the launch ends with 0, as the program is usable without its
  // links registered.
  memory.deep_links.fail_with = "read-only home";
  EXPECT_EQ(launch(), 0);
  EXPECT_EQ(memory.shell.windows.size(), 1u);
}

}  // namespace
}  // namespace quelt::app
