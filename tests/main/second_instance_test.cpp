/*
 * Replays what happens when the program is started again while an instance is running: the new
 * launch's arguments go to on_second_instance, and the tests look at the window calls, the emitted
 * events and the two stores the page later empties. A visible page is told by events, while a
 * hidden one is reloaded so that it fetches from the stores itself. Launches that come before the
 * main window exists are held and replayed by handle_held_launches. The last test checks
 * deep_link_argument alone, which decides whether a launch counts as a deep link.
 */
#include "main/second_instance.hpp"

#include <gtest/gtest.h>

#include "shell_fixture.hpp"

namespace quelt::app {
namespace {

class SecondInstanceTest : public ::testing::Test, public testing::ShellFixture {
 protected:
  SecondInstanceTest() { start(); }

  void launch(std::vector<platform::OsString> args) {
    // The handler expects a full command line, with the program's path first, so tests list only
    // what follows it.
    args.insert(args.begin(), "/usr/bin/quelt-mail");
    on_second_instance(application, std::move(args), "/home/u", behaviour);
  }
  // Joins event and payload with a space so that one comparison covers both along with their
  // order. The target is left out and has to be checked separately.
  std::vector<std::string> events() const {
    std::vector<std::string> names;
    for (const auto& e : memory.shell.emitted) names.push_back(e.event + " " + e.payload);
    return names;
  }
  // Taking empties the store and also records that the page has asked, which later decides about
  // reloading. A test that calls this only to look therefore changes what the next launch does to
  // a hidden window.
  std::vector<std::string> pending_mailto() {
    return application->state<default_mail::PendingMailto>()->take_all();
  }
  std::optional<std::string> pending_open() {
    return application->state<mail_notification::PendingNotificationOpen>()->take();
  }
  // The page has started and asked for what waits for it, as the web UI does when it boots.
  void page_has_asked() {
    (void)pending_mailto();
    (void)pending_open();
  }
  // The stage separates two cases without a main window: before this point a launch is held, after
  // it the window is gone and the launch is dropped.
  void setup_finished() {
    boot().stage = static_cast<std::uint8_t>(boot_guard::BootStage::kSetupFinished);
  }
};

TEST_F(SecondInstanceTest, NoArgumentsShowsAVisibleWindowWithoutReload) {
  launch({});
  // Visibility is queried first because the answer decides on a reload; no eval_script call means
  // the page was left alone.
  EXPECT_EQ(main_window().calls,
            (std::vector<std::string>{"is_visible", "show", "unminimize", "set_focus"}));
  EXPECT_TRUE(events().empty());
}

TEST_F(SecondInstanceTest, NoArgumentsReloadsAHiddenPageBeforeShowingIt) {
  main_window().visible = false;
  page_has_asked();
  launch({});
  // The reload comes before show, so the stale page is already being replaced when the window
  // appears.
  EXPECT_EQ(main_window().calls, (std::vector<std::string>{"is_visible", "eval_script", "show",
                                                           "unminimize", "set_focus"}));
  EXPECT_EQ(main_window().scripts, std::vector<std::string>{"window.location.reload()"});
}

TEST_F(SecondInstanceTest, AutostartAloneChangesNothing) {
  main_window().visible = false;
  launch({"--autostart"});
  // Not even the visibility is queried: a login start that finds a running instance must not bring
  // up its window.
  EXPECT_TRUE(main_window().calls.empty());
  EXPECT_FALSE(main_window().visible);
}

TEST_F(SecondInstanceTest, AutostartWithAMailtoLinkDeliversAndShows) {
  // The flag silences a launch only when it stands alone; a link next to it is delivered and the
  // window shown.
  launch({"--autostart", "mailto:a@b.c"});
  EXPECT_EQ(pending_mailto(), std::vector<std::string>{"mailto:a@b.c"});
  EXPECT_EQ(events(), std::vector<std::string>{"quelt://mailto-activated null"});
  EXPECT_TRUE(main_window().focused);
}

TEST_F(SecondInstanceTest, NotificationWithIdInOrderWhileVisible) {
  std::vector<std::string> order;
  launch({"quelt://notification/open?id=abc"});
  // A lone link of the registered scheme is announced twice, first as a general deep link with the
  // URL in a list, then as a notification.
  ASSERT_EQ(memory.shell.emitted.size(), 2u);
  EXPECT_EQ(memory.shell.emitted[0].event, "deep-link://new-url");
  EXPECT_EQ(memory.shell.emitted[0].payload, "[\"quelt://notification/open?id=abc\"]");
  EXPECT_EQ(memory.shell.emitted[0].target, "");
  EXPECT_EQ(memory.shell.emitted[1].event, "quelt://notification-activated");
  // The event carries no id. It only tells the page to look, and the page takes "abc" from the
  // store.
  EXPECT_EQ(memory.shell.emitted[1].payload, "null");
  EXPECT_EQ(pending_open(), "abc");
  EXPECT_EQ(*behaviour.current_deep_link().lock().value(), "quelt://notification/open?id=abc");
  EXPECT_TRUE(main_window().focused);
}

TEST_F(SecondInstanceTest, HiddenWindowQueuesWithoutEventsAndReloads) {
  main_window().visible = false;
  page_has_asked();
  // The window is hidden, so both items are stored and the reload replaces the events.
  launch({"mailto:x@y.z", "quelt://notification/open?id=n1"});
  EXPECT_EQ(pending_mailto(), std::vector<std::string>{"mailto:x@y.z"});
  EXPECT_EQ(pending_open(), "n1");
  EXPECT_TRUE(events().empty());  // two arguments: no deep link either
  EXPECT_EQ(main_window().scripts, std::vector<std::string>{"window.location.reload()"});
  EXPECT_TRUE(main_window().visible);
}

TEST_F(SecondInstanceTest, MailtoIsDeliveredBeforeTheNotification) {
  // The arguments come in the opposite order to the expected events, so delivery order is fixed by
  // kind and not by position.
  launch({"quelt://notification/open?id=n1", "mailto:x@y.z"});
  EXPECT_EQ(events(), (std::vector<std::string>{"quelt://mailto-activated null",
                                                "quelt://notification-activated null"}));
}

TEST_F(SecondInstanceTest, OnlyTheFirstAcceptedMailtoLinkIsDelivered) {
  // The bare scheme has no address and is passed over without using up the single place; the next
  // link takes it and the third is ignored.
  launch({"mailto:", "mailto:first@x.y", "mailto:second@x.y"});
  EXPECT_EQ(pending_mailto(), std::vector<std::string>{"mailto:first@x.y"});
}

TEST_F(SecondInstanceTest, NotificationWithAnotherArgumentSkipsTheDeepLinkOnly) {
  // A second argument of any sort rules out the deep link event, which needs the URL to be alone,
  // but the notification is still recognised.
  launch({"quelt://notification/open?id=abc", "--verbose"});
  EXPECT_EQ(events(), std::vector<std::string>{"quelt://notification-activated null"});
  EXPECT_EQ(pending_open(), "abc");
}

TEST_F(SecondInstanceTest, NotificationWithoutIdStillShowsAndReloadsButStoresNothing) {
  main_window().visible = false;
  page_has_asked();
  launch({"--autostart", "quelt://notification/open"});
  // With no id there is nothing to store, yet the link still counts as a request to show the
  // window, despite the autostart flag beside it.
  EXPECT_EQ(pending_open(), std::nullopt);
  EXPECT_EQ(main_window().scripts, std::vector<std::string>{"window.location.reload()"});
  EXPECT_TRUE(main_window().visible);
}

TEST_F(SecondInstanceTest, FailedVisibilityQueryCountsAsVisible) {
  // If a failed query counted as hidden, a working page would be reloaded and could lose its
  // state. Counted as visible, it gets the event instead.
  main_window().failures["is_visible"] = "no answer";
  launch({"mailto:a@b.c"});
  EXPECT_TRUE(main_window().scripts.empty());
  EXPECT_EQ(events(), std::vector<std::string>{"quelt://mailto-activated null"});
}

TEST_F(SecondInstanceTest, WithoutAMainWindowTheLaunchIsDropped) {
  start(false);
  setup_finished();  // the window was built and is gone
  launch({"mailto:a@b.c"});
  EXPECT_TRUE(pending_mailto().empty());
  EXPECT_TRUE(events().empty());
  // Replaying must find nothing, which shows that the launch was dropped and not held.
  handle_held_launches(application, behaviour);
  EXPECT_TRUE(pending_mailto().empty());
}

// A launch handed over while this instance is still starting waits for the main window; then
// each is handled in the order they came, as if it arrived that moment.
TEST_F(SecondInstanceTest, LaunchesBeforeTheMainWindowWaitForItInOrder) {
  // Removes the window made by the fixture's constructor and starts again without one. Setup is
  // not marked finished, so the launches below are held.
  memory.shell.windows.clear();
  start(false);
  launch({"mailto:first@x.y"});
  launch({"quelt://notification/open?id=early"});
  launch({"--autostart"});
  launch({"mailto:second@x.y", "quelt://notification/open?id=later"});
  EXPECT_TRUE(memory.shell.emitted.empty());
  EXPECT_TRUE(pending_mailto().empty());
  EXPECT_EQ(pending_open(), std::nullopt);

  (void)application->create_window(main_window_config(), {}, true);
  setup_finished();
  handle_held_launches(application, behaviour);
  // The first launch gives one event, the second two because its link is alone, the bare autostart
  // none, and the fourth two without a deep link: 1 + 2 + 0 + 2 = 5.
  EXPECT_EQ(events(), (std::vector<std::string>{
                          "quelt://mailto-activated null",
                          "deep-link://new-url [\"quelt://notification/open?id=early\"]",
                          "quelt://notification-activated null", "quelt://mailto-activated null",
                          "quelt://notification-activated null"}));
  EXPECT_EQ(pending_mailto(), (std::vector<std::string>{"mailto:first@x.y", "mailto:second@x.y"}));
  // The mailto store is a queue and keeps both links, but the notification store has a single
  // slot, so "later" has replaced "early".
  EXPECT_EQ(pending_open(), "later");
  EXPECT_TRUE(main_window().focused);
  // Handled once only.
  handle_held_launches(application, behaviour);
  EXPECT_EQ(events().size(), 5u);
}

TEST_F(SecondInstanceTest, AStormOfEarlyLaunchesKeepsTheNewest) {
  memory.shell.windows.clear();
  start(false);
  // Five launches more than can be held, so numbers 0 to 4 are pushed out and the rest survive.
  const std::size_t sent = ShellBehaviour::kMaxHeldLaunches + 5;
  for (std::size_t i = 0; i < sent; ++i) {
    launch({"mailto:a" + std::to_string(i) + "@x.y"});
  }
  (void)application->create_window(main_window_config(), {}, true);
  setup_finished();
  handle_held_launches(application, behaviour);
  // The queue for the page keeps its own newest eight of those handled.
  EXPECT_EQ(memory.shell.emitted.size(), ShellBehaviour::kMaxHeldLaunches);
  const auto kept = pending_mailto();
  ASSERT_FALSE(kept.empty());
  // The last link sent has index sent - 1 and must also be the last in the page's queue.
  EXPECT_EQ(kept.back(), "mailto:a" + std::to_string(sent - 1) + "@x.y");
}

// A hidden page is reloaded so that it collects what waits only once it has asked for both
// kinds: a page still starting asks on its own, and a reload then could drop what it took.
TEST_F(SecondInstanceTest, AHiddenPageIsReloadedOnlyOnceItHasAsked) {
  struct Case {
    bool asked_mailto;
    bool asked_open;
    bool reloaded;
  };
  // Only the row where both stores were asked leads to a reload; either one alone is not enough.
  const Case cases[] = {
      {false, false, false},
      {true, false, false},
      {false, true, false},
      {true, true, true},
  };
  for (const auto& c : cases) {
    // Each row needs a fresh start, since the record of what was asked would otherwise carry over
    // from the row before.
    memory.shell.windows.clear();
    start();
    main_window().visible = false;
    if (c.asked_mailto) (void)pending_mailto();
    if (c.asked_open) (void)pending_open();
    launch({"mailto:x@y.z", "quelt://notification/open?id=n1"});
    EXPECT_EQ(main_window().scripts.size(), c.reloaded ? 1u : 0u) << c.asked_mailto << c.asked_open;
    EXPECT_TRUE(events().empty());
    EXPECT_TRUE(main_window().visible);
    // What was delivered waits for the page either way.
    EXPECT_EQ(pending_mailto(), std::vector<std::string>{"mailto:x@y.z"});
    EXPECT_EQ(pending_open(), "n1");
  }

  // The reloaded page asks afresh: until it has, a hidden window is not reloaded again.
  memory.shell.windows.clear();
  start();
  main_window().visible = false;
  page_has_asked();
  launch({});
  // The launch just made has shown the window, so it must be hidden again for the next one to meet
  // the same situation.
  main_window().visible = false;
  launch({"quelt://notification/open?id=n2"});
  // Still one script: the first reload cleared the record of asking, and the new page has not
  // asked yet.
  EXPECT_EQ(main_window().scripts, std::vector<std::string>{"window.location.reload()"});
  page_has_asked();
  main_window().visible = false;
  launch({});
  EXPECT_EQ(main_window().scripts.size(), 2u);
}

TEST_F(SecondInstanceTest, EmitFailuresAreIgnored) {
  memory.shell.fail_emit = "no page";
  launch({"quelt://notification/open?id=abc"});
  // The id is stored whether or not the event gets through, so the page can still collect it
  // later.
  EXPECT_EQ(pending_open(), "abc");
  EXPECT_TRUE(main_window().focused);
}

// The first element is the program name and is skipped; exactly one more argument must follow, and
// it must parse as a URL whose scheme is in the list.
TEST(DeepLinkArgument, OneUrlOfARegisteredSchemeOnly) {
  const std::vector<std::string> schemes{"quelt"};
  struct Case {
    std::vector<platform::OsString> args;
    std::optional<std::string> url;
  };
  // Accepted URLs come back normalised: the scheme in lower case, outer blanks and inner tabs and
  // line breaks removed, a space in the path written as %20. A space in the host or a port above
  // 65535 makes the URL invalid. Port 443 stays because this scheme has no default port to drop.
  const Case cases[] = {
      {{"q", "quelt://notification/open?id=abc"}, "quelt://notification/open?id=abc"},
      {{"q", "QUELT://x/y"}, "quelt://x/y"},
      {{"q", "  quelt://x\t/y\n "}, "quelt://x/y"},
      {{"q", "quelt://x/a b"}, "quelt://x/a%20b"},
      {{"q", "quelt:opaque"}, "quelt:opaque"},
      {{"q"}, std::nullopt},
      {{"q", "quelt://a", "quelt://b"}, std::nullopt},
      {{"q", "mailto:a@b.c"}, std::nullopt},
      {{"q", "quelts://x"}, std::nullopt},
      {{"q", "quelt"}, std::nullopt},
      {{"q", "1quelt://x"}, std::nullopt},
      {{"q", "quelt://ho st/"}, std::nullopt},
      {{"q", "quelt://host:99999/"}, std::nullopt},
      {{"q", "quelt://host:443/p"}, "quelt://host:443/p"},
      {{"q", "quelt://[::1]/p"}, "quelt://[::1]/p"},
      {{"q", "quelt://\xFF"}, "quelt://%EF%BF%BD"},  // read as U+FFFD, like every URL
  };
  for (const auto& c : cases) {
    EXPECT_EQ(deep_link_argument(c.args, schemes), c.url) << ::testing::PrintToString(c.args);
  }
}

}  // namespace
}  // namespace quelt::app
