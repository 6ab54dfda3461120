#include "main/second_instance.hpp"

#include <gtest/gtest.h>

#include "shell_fixture.hpp"

namespace quelt::app {
namespace {

class SecondInstanceTest : public ::testing::Test, public testing::ShellFixture {
 protected:
  SecondInstanceTest() { start(); }

  void launch(std::vector<platform::OsString> args) {
    args.insert(args.begin(), "/usr/bin/quelt-mail");
    on_second_instance(application, std::move(args), "/home/u", behaviour);
  }
  std::vector<std::string> events() const {
    std::vector<std::string> names;
    for (const auto& e : memory.shell.emitted) names.push_back(e.event + " " + e.payload);
    return names;
  }
  std::vector<std::string> pending_mailto() {
    return application->state<default_mail::PendingMailto>()->take_all();
  }
  std::optional<std::string> pending_open() {
    return application->state<mail_notification::PendingNotificationOpen>()->take();
  }
};

TEST_F(SecondInstanceTest, NoArgumentsShowsAVisibleWindowWithoutReload) {
  launch({});
  EXPECT_EQ(main_window().calls,
            (std::vector<std::string>{"is_visible", "show", "unminimize", "set_focus"}));
  EXPECT_TRUE(events().empty());
}

TEST_F(SecondInstanceTest, NoArgumentsReloadsAHiddenPageBeforeShowingIt) {
  main_window().visible = false;
  launch({});
  EXPECT_EQ(main_window().calls, (std::vector<std::string>{"is_visible", "eval_script", "show",
                                                           "unminimize", "set_focus"}));
  EXPECT_EQ(main_window().scripts, std::vector<std::string>{"window.location.reload()"});
}

TEST_F(SecondInstanceTest, AutostartAloneChangesNothing) {
  main_window().visible = false;
  launch({"--autostart"});
  EXPECT_TRUE(main_window().calls.empty());
  EXPECT_FALSE(main_window().visible);
}

TEST_F(SecondInstanceTest, AutostartWithAMailtoLinkDeliversAndShows) {
  launch({"--autostart", "mailto:a@b.c"});
  EXPECT_EQ(pending_mailto(), std::vector<std::string>{"mailto:a@b.c"});
  EXPECT_EQ(events(), std::vector<std::string>{"quelt://mailto-activated null"});
  EXPECT_TRUE(main_window().focused);
}

TEST_F(SecondInstanceTest, NotificationWithIdInOrderWhileVisible) {
  std::vector<std::string> order;
  launch({"quelt://notification/open?id=abc"});
  ASSERT_EQ(memory.shell.emitted.size(), 2u);
  EXPECT_EQ(memory.shell.emitted[0].event, "deep-link://new-url");
  EXPECT_EQ(memory.shell.emitted[0].payload, "[\"quelt://notification/open?id=abc\"]");
  EXPECT_EQ(memory.shell.emitted[0].target, "");
  EXPECT_EQ(memory.shell.emitted[1].event, "quelt://notification-activated");
  EXPECT_EQ(memory.shell.emitted[1].payload, "null");
  EXPECT_EQ(pending_open(), "abc");
  EXPECT_EQ(*behaviour.current_deep_link().lock().value(), "quelt://notification/open?id=abc");
  EXPECT_TRUE(main_window().focused);
}

TEST_F(SecondInstanceTest, HiddenWindowQueuesWithoutEventsAndReloads) {
  main_window().visible = false;
  launch({"mailto:x@y.z", "quelt://notification/open?id=n1"});
  EXPECT_EQ(pending_mailto(), std::vector<std::string>{"mailto:x@y.z"});
  EXPECT_EQ(pending_open(), "n1");
  EXPECT_TRUE(events().empty());  // two arguments: no deep link either
  EXPECT_EQ(main_window().scripts, std::vector<std::string>{"window.location.reload()"});
  EXPECT_TRUE(main_window().visible);
}

TEST_F(SecondInstanceTest, MailtoIsDeliveredBeforeTheNotification) {
  launch({"quelt://notification/open?id=n1", "mailto:x@y.z"});
  EXPECT_EQ(events(), (std::vector<std::string>{"quelt://mailto-activated null",
                                                "quelt://notification-activated null"}));
}

TEST_F(SecondInstanceTest, OnlyTheFirstAcceptedMailtoLinkIsDelivered) {
  launch({"mailto:", "mailto:first@x.y", "mailto:second@x.y"});
  EXPECT_EQ(pending_mailto(), std::vector<std::string>{"mailto:first@x.y"});
}

TEST_F(SecondInstanceTest, NotificationWithAnotherArgumentSkipsTheDeepLinkOnly) {
  launch({"quelt://notification/open?id=abc", "--verbose"});
  EXPECT_EQ(events(), std::vector<std::string>{"quelt://notification-activated null"});
  EXPECT_EQ(pending_open(), "abc");
}

TEST_F(SecondInstanceTest, NotificationWithoutIdStillShowsAndReloadsButStoresNothing) {
  main_window().visible = false;
  launch({"--autostart", "quelt://notification/open"});
  EXPECT_EQ(pending_open(), std::nullopt);
  EXPECT_EQ(main_window().scripts, std::vector<std::string>{"window.location.reload()"});
  EXPECT_TRUE(main_window().visible);
}

TEST_F(SecondInstanceTest, FailedVisibilityQueryCountsAsVisible) {
  main_window().failures["is_visible"] = "no answer";
  launch({"mailto:a@b.c"});
  EXPECT_TRUE(main_window().scripts.empty());
  EXPECT_EQ(events(), std::vector<std::string>{"quelt://mailto-activated null"});
}

TEST_F(SecondInstanceTest, WithoutAMainWindowTheLaunchIsDropped) {
  start(false);
  launch({"mailto:a@b.c"});
  EXPECT_TRUE(pending_mailto().empty());
  EXPECT_TRUE(events().empty());
}

TEST_F(SecondInstanceTest, EmitFailuresAreIgnored) {
  memory.shell.fail_emit = "no page";
  launch({"quelt://notification/open?id=abc"});
  EXPECT_EQ(pending_open(), "abc");
  EXPECT_TRUE(main_window().focused);
}

TEST(DeepLinkArgument, OneUrlOfARegisteredSchemeOnly) {
  const std::vector<std::string> schemes{"quelt"};
  struct Case {
    std::vector<platform::OsString> args;
    std::optional<std::string> url;
  };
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
