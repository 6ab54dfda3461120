/*
 * Follows a mail notification from raw title, body and id to the request a notification server
 * receives, and a click on it back to a new process. The fixture supplies in-memory ports,
 * run_task drives the runtime-based show and clear calls to their result, and the tests read back
 * what the ports recorded. Failures come out as error values whose text is compared, whether the
 * port returned an error or threw. The plain variant and the click launcher are called directly,
 * without the runtime.
 */
#include "mail_notification/mail_notifications.hpp"

#include <gtest/gtest.h>

#include "mail_notification/notification_text.hpp"
#include "platform/memory/memory_platform.hpp"
#include "platform/memory/notifications_memory.hpp"
#include "platform/memory/processes_memory.hpp"
#include "support/run_task.hpp"
#include "util/diagnostics.hpp"

namespace quelt::mail_notification {
namespace {

using quelt::testing::run_task;

class MailNotificationsTest : public ::testing::Test {
 protected:
  // Built anew for each call around the fixture's own objects, so a test can change process_ or
  // notifications_ first and read the recorded requests afterwards.
  NotificationPorts ports() {
    return NotificationPorts{notifications_, process_, "com.queltmail.desk"};
  }

  runtime::Runtime runtime_;
  platform::memory::MemoryNotifications notifications_;
  platform::memory::MemoryProcess process_;
  platform::memory::MemoryProcesses processes_;
};

TEST_F(MailNotificationsTest, ShowCleansTheTextsAndCarriesTheLaunchUrl) {
  // The 300 letters exceed the title limit and are cut to 256. In the body the carriage return
  // goes, the line feed stays, and the markup passes through unescaped.
  auto shown =
      run_task(runtime_, show_mail_notification(runtime_, ports(), std::string(300, 't') + "\t",
                                                "Tom\r\n<b>&</b>", std::string("m-1")));
  ASSERT_TRUE(shown) << shown.error().text;
  // A dot is not allowed in an id. The notification is still shown, but its launch URL carries no
  // id, just as with no id at all.
  auto bad_id =
      run_task(runtime_, show_mail_notification(runtime_, ports(), "t", "b", std::string("a.b")));
  ASSERT_TRUE(bad_id);
  auto no_id =
      run_task(runtime_, show_mail_notification(runtime_, ports(), "t", "b", std::nullopt));
  ASSERT_TRUE(no_id);

  const auto all = notifications_.shown();
  ASSERT_EQ(all.size(), 3U);
  EXPECT_EQ(all[0].request.identity, "com.queltmail.desk");
  EXPECT_EQ(all[0].request.title, std::string(256, 't'));
  EXPECT_EQ(all[0].request.body, "Tom\n<b>&</b>");
  EXPECT_EQ(all[0].request.activation, "quelt://notification/open?id=m-1");
  EXPECT_EQ(all[1].request.activation, "quelt://notification/open");
  EXPECT_EQ(all[2].request.activation, "quelt://notification/open");
}

// The parent folders target/release select the borrowed identity. Clearing has to derive the same
// identity as showing, otherwise the entry would stay open. A closed entry remains in the recorded
// list with open set to false.
TEST_F(MailNotificationsTest, ABuildFolderExecutableShowsAndClearsUnderTheBorrowedIdentity) {
  process_.executable = std::filesystem::path("/work/app/target/release/quelt-mail");
  ASSERT_TRUE(
      run_task(runtime_, show_mail_notification(runtime_, ports(), "t", "b", std::nullopt)));
  ASSERT_TRUE(run_task(runtime_, clear_mail_notifications(runtime_, ports())));
  const auto all = notifications_.shown();
  ASSERT_EQ(all.size(), 1U);
  EXPECT_EQ(all[0].request.identity, kBuildFolderAppId);
  EXPECT_FALSE(all[0].open);
}

TEST_F(MailNotificationsTest, FailuresOfTheServerReachThePage) {
  // The failure stays in force for both calls below, and each hands the text on unchanged.
  notifications_.fail_with("The name org.freedesktop.Notifications was not provided");
  auto shown =
      run_task(runtime_, show_mail_notification(runtime_, ports(), "t", "b", std::nullopt));
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error().text, "The name org.freedesktop.Notifications was not provided");
  auto cleared = run_task(runtime_, clear_mail_notifications(runtime_, ports()));
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error().text, "The name org.freedesktop.Notifications was not provided");
}

// Throws a std::exception from one method and a plain int from another, so the task boundary is
// tested with and without a readable message.
class ThrowingNotifications final : public platform::Notifications {
 public:
  // Uses the same text as show, so the expected message holds whichever of the two is called
  // first.
  bool server_available() override { throw std::runtime_error("bus gone"); }
  Status show(const platform::NotificationRequest&) override {
    throw std::runtime_error("bus gone");
  }
  Status close_all(std::string_view) override { throw 7; }
  void set_activation_handler(std::function<void(std::string)>) override {}
};

TEST_F(MailNotificationsTest, ABlockingBodyThatThrowsAnswersTheRuntimeText) {
  ThrowingNotifications throwing;
  NotificationPorts broken{throwing, process_, "com.queltmail.desk"};
  auto shown = run_task(runtime_, show_mail_notification(runtime_, broken, "t", "b", std::nullopt));
  ASSERT_FALSE(shown);
  // The part between "task " and " panicked" is left open, so the text is compared at its two
  // ends.
  EXPECT_TRUE(shown.error().text.starts_with("task ")) << shown.error().text;
  EXPECT_TRUE(shown.error().text.ends_with(" panicked with message \"bus gone\""))
      << shown.error().text;
  // close_all throws the int 7, which has no message to quote, so the text ends right after
  // "panicked".
  auto cleared = run_task(runtime_, clear_mail_notifications(runtime_, broken));
  ASSERT_FALSE(cleared);
  EXPECT_TRUE(cleared.error().text.ends_with(" panicked")) << cleared.error().text;
}

TEST_F(MailNotificationsTest, PlainNotificationsHaveNoClickAndFollowTheServer) {
  // The control character \x01 is dropped from the title here too. Activation stays unset, so a
  // click has no URL to deliver.
  ASSERT_TRUE(show_plain_notification(ports(), "Download complete\x01", "report.pdf"));
  const auto all = notifications_.shown();
  ASSERT_EQ(all.size(), 1U);
  EXPECT_EQ(all[0].request.title, "Download complete");
  EXPECT_FALSE(all[0].request.activation);
  EXPECT_TRUE(notification_permission_granted(ports()));
  notifications_.set_available(false);
  EXPECT_FALSE(notification_permission_granted(ports()));
}

TEST_F(MailNotificationsTest, AClickStartsTheOwnExecutableWithTheLaunchUrlAlone) {
  // The handler must be in place before the click, because the click is what calls it.
  notifications_.set_activation_handler(notification_click_launcher(process_, processes_));
  ASSERT_TRUE(
      run_task(runtime_, show_mail_notification(runtime_, ports(), "t", "b", std::string("abc"))));
  ASSERT_TRUE(notifications_.click(1));
  ASSERT_EQ(processes_.spawned.size(), 1U);
  EXPECT_EQ(processes_.spawned[0].program, "/opt/quelt/quelt-mail");
  // The executable path is repeated as the first argument, followed by the URL and nothing else.
  EXPECT_EQ(
      processes_.spawned[0].args,
      (std::vector<std::string>{"/opt/quelt/quelt-mail", "quelt://notification/open?id=abc"}));
  EXPECT_EQ(processes_.spawned[0].environment, processes_.env);
}

TEST_F(MailNotificationsTest, TheLauncherIgnoresOtherTextsAndSurvivesAFailedStart) {
  auto launch = notification_click_launcher(process_, processes_);
  launch("mailto:x@example.invalid");
  launch("--autostart");
  EXPECT_TRUE(processes_.spawned.empty());
  std::vector<std::string> warnings;
  // The sink refers to the local warnings vector, so it has to be reset before this test ends.
  diagnostics::set_sink_for_testing([&](std::string_view message, std::string_view error) {
    warnings.push_back(std::string(message) + ": " + std::string(error));
  });
  processes_.fail_spawn = "No such file or directory (os error 2)";
  launch("quelt://notification/open");
  // fail_spawn is still set, yet the second warning is about the executable: the path is looked up
  // before a start is tried. Its error part is empty, which is why the text ends in a colon and a
  // space.
  process_.executable.reset();
  launch("quelt://notification/open");
  diagnostics::set_sink_for_testing({});
  EXPECT_TRUE(processes_.spawned.empty());
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "notification click: could not start the program: No such file or "
                          "directory (os error 2)",
                          "notification click: own executable not found: "}));
}

}  // namespace
}  // namespace quelt::mail_notification
