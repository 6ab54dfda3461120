/*
 * Checks the way of a mailto link from the command line into a running app. One argument is
 * trimmed and then accepted or refused, and from a whole argument list the first acceptable link
 * is picked. Delivery puts a link into the bounded PendingMailto queue and, when its last argument
 * is true, also emits an event. That event carries no link: links come out through take_all, which
 * empties the queue.
 */
#include "default_mail/mailto_argument.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "platform/memory/memory_platform.hpp"
#include "support/temp_dir.hpp"

namespace quelt::default_mail {
namespace {

TEST(MailtoArgument, TheAcceptanceRule) {
  struct Case {
    std::string argument;
    std::optional<std::string> link;
  };
  // The prefix is 7 characters, so this is exactly 16,384 long and still accepted; the row with
  // one more "a" makes 16,385 and is refused.
  const std::string longest = "mailto:" + std::string(16384 - 7, 'a');
  // Some literals are split before "b" because a hex escape would otherwise swallow it as another
  // digit. The row with the zero byte passes its length, 10, since a plain C string would end at
  // "mailto:a" and be accepted.
  const Case cases[] = {
      {" mailto:x ", "mailto:x"},
      {"\t\n mailto:x\xE2\x80\x83", "mailto:x"},  // U+2003 trimmed too
      {"MAILTO:X", "MAILTO:X"},
      {"mailto:", std::nullopt},
      {"mailto:x", "mailto:x"},
      {longest, longest},
      {longest + "a", std::nullopt},
      {"mailto:a b", std::nullopt},
      {"mailto:a\tb", std::nullopt},
      {"mailto:a\xC2\xA0"
       "b",
       std::nullopt},  // U+00A0
      {"mailto:a\xC2\x85"
       "b",
       std::nullopt},  // U+0085
      {"mailto:a\xE2\x80\xA8"
       "b",
       std::nullopt},  // U+2028
      {"mailto:a\xC2\x9F"
       "b",
       std::nullopt},  // C1 control
      {"mailto:a\x7F"
       "b",
       std::nullopt},
      {std::string("mailto:a\0b", 10), std::nullopt},
      {"mailto:a%20b", "mailto:a%20b"},
      {"mailto:j\xC3\xBCrgen@example.invalid", "mailto:j\xC3\xBCrgen@example.invalid"},
      {"mailtox:a", std::nullopt},
      {"https://a.invalid", std::nullopt},
      {"mailto:\xFF", std::nullopt},  // not text
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_mailto_argument(c.argument), c.link) << ::testing::PrintToString(c.argument);
  }
}

TEST(MailtoArgument, TheFirstLinkAfterTheProgramPathIsFound) {
  EXPECT_EQ(find_mailto_argument({"/usr/bin/quelt-mail", "--autostart", "mailto:x", "mailto:y"}),
            "mailto:x");
  // The first entry is skipped even when it is itself a valid link.
  EXPECT_EQ(find_mailto_argument({"mailto:program", "mailto:y"}), "mailto:y");
  EXPECT_EQ(find_mailto_argument({"mailto:program"}), std::nullopt);
  EXPECT_EQ(find_mailto_argument({}), std::nullopt);
  EXPECT_EQ(find_mailto_argument({"p", "\xFF\xFE", "mailto:z"}), "mailto:z");
}

class PendingMailtoTest : public ::testing::Test {
 protected:
  PendingMailtoTest() {
    memory.folders.local = tmp.path();
    shell::AppBuilder builder(ports, data);
    // The app keeps the queue alive, so this raw pointer is good only as long as app is.
    pending = &builder.manage(std::make_shared<PendingMailto>());
    app = builder.build(context::Context{}).value();
  }

  quelt::testing::TempDir tmp;
  platform::memory::MemoryPlatform memory;
  platform::Platform ports = memory.ports();
  boot_guard::DataFolder data{memory.folders, memory.clock, "com.queltmail.desk"};
  PendingMailto* pending = nullptr;
  shell::AppHandle app;
};

TEST_F(PendingMailtoTest, NineDeliveriesKeepTheLastEightInArrivalOrder) {
  for (int i = 1; i <= 9; ++i) {
    deliver_mailto(*app, "mailto:" + std::to_string(i), true);
  }
  std::vector<std::string> expected;
  for (int i = 2; i <= 9; ++i) expected.push_back("mailto:" + std::to_string(i));
  EXPECT_EQ(pending->take_all(), expected);
  EXPECT_TRUE(pending->take_all().empty());
  // Link 1 fell out of the queue, yet its event was still sent: nine events for eight links.
  EXPECT_EQ(memory.shell.emitted.size(), 9U);
  EXPECT_EQ(memory.shell.emitted.front().event, "quelt://mailto-activated");
  EXPECT_EQ(memory.shell.emitted.front().payload, "null");
  EXPECT_EQ(memory.shell.emitted.front().target, "");
}

TEST_F(PendingMailtoTest, AHiddenWindowQueuesWithoutAnEvent) {
  deliver_mailto(*app, "mailto:x", false);
  EXPECT_TRUE(memory.shell.emitted.empty());
  EXPECT_EQ(pending->take_all(), std::vector<std::string>{"mailto:x"});
}

TEST_F(PendingMailtoTest, APoisonedQueueLosesTheLinkButStillTellsAVisiblePage) {
  memory.shell.fail_emit = "no page";
  deliver_mailto(*app, "mailto:x", true);  // a failed emission is ignored
  memory.shell.fail_emit.reset();
  pending->links.poison_for_testing();
  deliver_mailto(*app, "mailto:y", true);
  EXPECT_EQ(memory.shell.emitted.size(), 1U);
  // Nothing comes back, not even mailto:x, which was delivered before the poisoning.
  EXPECT_TRUE(pending->take_all().empty());
}

}  // namespace
}  // namespace quelt::default_mail
