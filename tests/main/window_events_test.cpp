#include "main/window_events.hpp"

#include <gtest/gtest.h>

#include "shell_fixture.hpp"

namespace quelt::app {
namespace {

using platform::WindowEvent;

class WindowEventsTest : public ::testing::Test, public testing::ShellFixture {
 protected:
  WindowEventsTest() { start(); }

  // Delivers a close request; true when the handler prevented the close.
  bool request_close() {
    bool prevented = false;
    WindowEvent event;
    event.kind = WindowEvent::Kind::kCloseRequested;
    event.prevent_close = &prevented;
    on_window_event(application, main_window(), event, behaviour);
    return prevented;
  }
  void focus(bool focused) {
    WindowEvent event;
    event.kind = WindowEvent::Kind::kFocusChanged;
    event.focused = focused;
    on_window_event(application, main_window(), event, behaviour);
  }
  void put_tray() {
    **application->state<TrayState>()->icon.lock() =
        std::make_shared<platform::memory::MemoryTrayIcon>();
  }
};

TEST_F(WindowEventsTest, CloseHidesToTrayOnlyWhenPaintedEnabledAndATrayExists) {
  struct Case {
    const char* name;
    bool painted;
    bool close_to_tray;
    bool tray;
    bool hides;
  };
  const Case cases[] = {
      {"all three", true, true, true, true},
      {"not painted yet", false, true, true, false},
      {"close-to-tray off", true, false, true, false},
      {"no tray", true, true, false, false},
  };
  for (const auto& c : cases) {
    memory.shell.windows.clear();
    start();
    boot().painted.store(c.painted);
    **application->state<CloseToTrayState>()->enabled.lock() = c.close_to_tray;
    if (c.tray) put_tray();
    window_state.saves.clear();

    EXPECT_EQ(request_close(), c.hides) << c.name;
    EXPECT_EQ(main_window().visible, !c.hides) << c.name;
    EXPECT_EQ(window_state.saves,
              c.hides ? std::vector<std::uint32_t>{7} : std::vector<std::uint32_t>{})
        << c.name;
  }
}

TEST_F(WindowEventsTest, PoisonedChoiceAndTraySlotCountAsOn) {
  boot().painted.store(true);
  application->state<CloseToTrayState>()->enabled.poison_for_testing();
  application->state<TrayState>()->icon.poison_for_testing();
  EXPECT_TRUE(request_close());
  EXPECT_FALSE(main_window().visible);
}

TEST_F(WindowEventsTest, SaveAndHideFailuresStillPreventTheClose) {
  boot().painted.store(true);
  put_tray();
  window_state.fail_with = "read-only folder";
  main_window().failures["hide"] = "gone";
  EXPECT_TRUE(request_close());
  EXPECT_EQ(window_state.saves.size(), 1u);
}

TEST_F(WindowEventsTest, FocusLossSavesTheTrackedStateAndFocusGainNothing) {
  focus(true);
  EXPECT_TRUE(window_state.saves.empty());
  focus(false);
  EXPECT_EQ(window_state.saves, std::vector<std::uint32_t>{7});
  window_state.fail_with = "disk full";
  focus(false);  // errors are ignored
  EXPECT_EQ(window_state.saves.size(), 2u);
}

TEST_F(WindowEventsTest, StateChangesKeepTheVisibilitySnapshotCurrent) {
  WindowEvent shown;
  shown.kind = WindowEvent::Kind::kStateChanged;
  shown.visible = true;
  shown.title = "Quelt Mail";
  on_window_event(application, main_window(), shown, behaviour);
  EXPECT_TRUE(behaviour.visibility().has_visible_window_titled("Quelt Mail"));

  WindowEvent minimized = shown;
  minimized.minimized = true;
  on_window_event(application, main_window(), minimized, behaviour);
  EXPECT_FALSE(behaviour.visibility().has_visible_window_titled("Quelt Mail"));

  on_window_event(application, main_window(), shown, behaviour);
  WindowEvent destroyed;
  destroyed.kind = WindowEvent::Kind::kDestroyed;
  on_window_event(application, main_window(), destroyed, behaviour);
  EXPECT_FALSE(behaviour.visibility().has_visible_window_titled("Quelt Mail"));
}

TEST_F(WindowEventsTest, ShowMainWindowRestoresAHiddenMinimizedWindowTryingEveryStep) {
  auto& window = main_window();
  window.visible = false;
  window.minimized = true;
  window.failures["show"] = "refused";
  show_main_window(*application);
  EXPECT_EQ(window.calls, (std::vector<std::string>{"show", "unminimize", "set_focus"}));
  EXPECT_FALSE(window.minimized);
  EXPECT_TRUE(window.focused);

  window.failures.clear();
  window.calls.clear();
  show_main_window(*application);
  EXPECT_TRUE(window.visible);
}

TEST_F(WindowEventsTest, ShowMainWindowWithoutAMainWindowDoesNothing) {
  start(false);
  show_main_window(*application);
  EXPECT_EQ(memory.shell.windows.size(), 1u);
  EXPECT_TRUE(main_window().calls.empty());  // the earlier window is not "main" of this app
}

}  // namespace
}  // namespace quelt::app
