/*
 * Checks how a command line argument is recognised as a notification URL, which id is accepted
 * from it, and how that id waits to be collected. Parsing yields one of three kinds: not a
 * notification, one without a usable id, or one with an id. Delivery stores an id in the shared
 * pending state and, if its flag is true, also emits an event without the id. A later take returns
 * the stored id and empties the state.
 */
#include "mail_notification/notification_argument.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "platform/memory/memory_platform.hpp"
#include "support/temp_dir.hpp"

namespace quelt::mail_notification {
namespace {

using Kind = NotificationArgument::Kind;

// Folds kind and id into one string, so that a table row can compare both at once. The id is read
// just for kWithId.
std::string describe(const NotificationArgument& found) {
  switch (found.kind) {
    case Kind::kNotNotification:
      return "not";
    case Kind::kWithoutId:
      return "without";
    case Kind::kWithId:
      return "with " + found.email_id;
  }
  return "?";
}

TEST(NotificationArgument, TheRecognitionRule) {
  struct Case {
    std::string argument;
    std::string result;
  };
  const std::string long_id(129, 'a');
  // The fixed part has 35 bytes, so the whole argument comes to 265.
  const std::string padded = "quelt://notification/open?id=abc&x=" + std::string(230, 'b');
  // Scheme, host and path ignore case, but the key id does not, so ID=abc gives no id. A bad id
  // does not end the search: id=bad!&id=abc yields abc. Nothing is percent-decoded, or a%2Db would
  // pass as a-b. Surrounding white space, including U+3000, and trailing slashes are removed
  // first. Invalid UTF-8 rejects the whole argument, while an id with a forbidden character merely
  // loses the id.
  const Case cases[] = {
      {"quelt://notification/open?id=abc", "with abc"},
      {"QUELT://Notification/OPEN?id=abc", "with abc"},
      {"quelt://notification/open/?id=abc", "with abc"},
      {"quelt://notification/open?id=abc/", "with abc"},
      {"quelt://notification/open?id=abc///", "with abc"},
      {" \t quelt://notification/open?id=abc\xE3\x80\x80", "with abc"},
      {"quelt://notification/open?x=1&id=abc", "with abc"},
      {"quelt://notification/open?id=bad!&id=abc", "with abc"},
      {"quelt://notification/open?id=A-z_09", "with A-z_09"},
      {"quelt://notification/open?ID=abc", "without"},
      {"quelt://notification/open?id=a%2Db", "without"},
      {"quelt://notification/open?id=", "without"},
      {"quelt://notification/open?id=" + long_id, "without"},
      {"quelt://notification/open?id=" + std::string(128, 'a'), "with " + std::string(128, 'a')},
      {"quelt://notification/open", "without"},
      {"quelt://notification/open/", "without"},
      {"quelt://notification/open?", "without"},
      {"quelt://notification/open?id", "without"},
      {"quelt://notification/open?id=a+b", "without"},
      {"quelt://notification/open?id=a#b", "without"},
      {"quelt://notification/openx", "not"},
      {"quelt://notification/open/x", "not"},
      {"quelt://notification/open#x", "not"},
      {"quelt://notification/ope", "not"},
      {padded, "not"},  // longer than 256 bytes even with a valid id
      {"mailto:x", "not"},
      {"quelt://notification/open?id=\xFF", "not"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(parse_notification_argument(c.argument)), c.result)
        << ::testing::PrintToString(c.argument);
  }
}

TEST(NotificationArgument, TheFirstRecognisedArgumentDecides) {
  // The first element is skipped as the program name. The search then stops at the first
  // notification URL, even one without an id, so the later id=abc is not used.
  EXPECT_EQ(describe(find_notification_argument(
                {"p", "quelt://notification/open", "quelt://notification/open?id=abc"})),
            "without");
  EXPECT_EQ(
      describe(find_notification_argument({"p", "mailto:x", "quelt://notification/open?id=q"})),
      "with q");
  EXPECT_EQ(describe(find_notification_argument({"quelt://notification/open?id=q"})), "not");
  EXPECT_EQ(describe(find_notification_argument({})), "not");
}

TEST(EmailId, OneTo128LettersDigitsDashesOrUnderscores) {
  EXPECT_EQ(validate_email_id("a"), "a");
  EXPECT_EQ(validate_email_id(std::string(128, 'Z')), std::string(128, 'Z'));
  EXPECT_EQ(validate_email_id(""), std::nullopt);
  EXPECT_EQ(validate_email_id(std::string(129, 'Z')), std::nullopt);
  // Nothing is trimmed here, so a leading space is refused. The next value is a letter outside
  // ASCII and is refused as well.
  EXPECT_EQ(validate_email_id(" a"), std::nullopt);
  EXPECT_EQ(validate_email_id("\xC3\xA9"), std::nullopt);
}

class PendingOpenTest : public ::testing::Test {
 protected:
  // The folder must be set before anything resolves the data path, and the state must be
  // registered before build. The builder ends with this constructor; pending stays usable because
  // the app keeps the state.
  PendingOpenTest() {
    memory.folders.local = tmp.path();
    shell::AppBuilder builder(ports, data);
    pending = &builder.manage(std::make_shared<PendingNotificationOpen>());
    app = builder.build(context::Context{}).value();
  }

  // The order of these members matters: ports and data are made from memory, so memory has to be
  // constructed before them and destroyed after them.
  quelt::testing::TempDir tmp;
  platform::memory::MemoryPlatform memory;
  platform::Platform ports = memory.ports();
  boot_guard::DataFolder data{memory.folders, memory.clock, "com.queltmail.desk"};
  PendingNotificationOpen* pending = nullptr;
  shell::AppHandle app;
};

TEST_F(PendingOpenTest, TheLastIdWinsAndATakeEmptiesTheState) {
  deliver_notification_open(*app, parse_notification_argument("quelt://notification/open?id=a"),
                            true);
  deliver_notification_open(*app, parse_notification_argument("quelt://notification/open?id=b"),
                            true);
  EXPECT_EQ(pending->take(), "b");
  EXPECT_EQ(pending->take(), std::nullopt);
  // Both deliveries sent an event although one id replaced the other. The payload is null, so a
  // receiver has to take the id from the state.
  ASSERT_EQ(memory.shell.emitted.size(), 2U);
  EXPECT_EQ(memory.shell.emitted[0].event, "quelt://notification-activated");
  EXPECT_EQ(memory.shell.emitted[0].payload, "null");
}

TEST_F(PendingOpenTest, WithoutAnIdNothingIsStoredOrSent) {
  deliver_notification_open(*app, parse_notification_argument("quelt://notification/open"), true);
  EXPECT_TRUE(memory.shell.emitted.empty());
  EXPECT_EQ(pending->take(), std::nullopt);
}

TEST_F(PendingOpenTest, AHiddenWindowStoresWithoutAnEventAndAPoisonedLockLosesTheId) {
  deliver_notification_open(*app, parse_notification_argument("quelt://notification/open?id=a"),
                            false);
  EXPECT_TRUE(memory.shell.emitted.empty());
  EXPECT_EQ(pending->take(), "a");
  // With the lock poisoned the id b cannot be stored and take finds nothing, but the event is
  // still sent, which makes the count 1.
  pending->email_id.poison_for_testing();
  deliver_notification_open(*app, parse_notification_argument("quelt://notification/open?id=b"),
                            true);
  EXPECT_EQ(memory.shell.emitted.size(), 1U);
  EXPECT_EQ(pending->take(), std::nullopt);
}

}  // namespace
}  // namespace quelt::mail_notification
