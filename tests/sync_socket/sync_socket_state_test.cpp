// The parts of the sync socket that need no network: the URL checks, the frame scanner, the
// queue and the slot, the event payload and its delivery, and the commands' checks.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sync_socket/command_queue.hpp"
#include "sync_socket/frame_scanner.hpp"
#include "sync_socket/sync_socket_commands.hpp"
#include "sync_socket/sync_socket_event.hpp"
#include "sync_socket/sync_socket_fixture.hpp"
#include "sync_socket/sync_sockets.hpp"
#include "sync_socket/url_checks.hpp"

namespace quelt::sync_socket {
namespace {

// Rows with a failure text leave host and target empty, because the loop compares those two only
// for admitted URLs.
struct UrlCase {
  std::string url;
  std::string failure;  // empty: admitted
  std::string host = {};
  std::string target = {};
};

TEST(SyncSocketUrlTest, ChecksRunInOrderWithTheirTexts) {
  const std::vector<UrlCase> cases = {
      {"wss://mail.quelt.invalid/ws", "", "mail.quelt.invalid", "/ws"},
      {"WSS://MAIL.Quelt.INVALID/ws?v=2&x", "", "mail.quelt.invalid", "/ws?v=2&x"},
      {"wss://quelt.invalid", "", "quelt.invalid", "/"},
      {"wss://mail.quelt.invalid:443/ws", "", "mail.quelt.invalid", "/ws"},
      {"wss://mail.quelt.invalid./ws", "", "mail.quelt.invalid.", "/ws"},
      {"wss://a.b.quelt.invalid../ws", "", "a.b.quelt.invalid..", "/ws"},
      {"wss://mail.quelt.invalid/ws#part", "", "mail.quelt.invalid", "/ws"},
      {"wss://mail.quelt.invalid/a b", "", "mail.quelt.invalid", "/a%20b"},
      {"/ws", "invalid sync socket url"},
      {"", "invalid sync socket url"},
      {"wss://", "invalid sync socket url"},
      {"wss://mail.quelt.invalid:99999/", "invalid sync socket url"},
      {"ws://mail.quelt.invalid/ws", "sync socket requires wss"},
      {"https://mail.quelt.invalid/ws", "sync socket requires wss"},
      {"ws://u:p@mail.quelt.invalid:8443/", "sync socket requires wss"},
      {"wss://user@mail.quelt.invalid/ws", "sync socket url must not carry credentials"},
      {"wss://:secret@mail.quelt.invalid/ws", "sync socket url must not carry credentials"},
      {"wss://u:p@evil.example:8443/", "sync socket url must not carry credentials"},
      {"wss://mail.quelt.invalid:8443/ws", "sync socket port is not allowed"},
      {"wss://evil.example:80/", "sync socket port is not allowed"},
      {"wss://evilquelt.invalid/ws", "sync socket host is not allowed"},
      {"wss://quelt.invalid.example/ws", "sync socket host is not allowed"},
      {"wss://mail.quelt.invalidx/ws", "sync socket host is not allowed"},
      {"wss://127.0.0.1/ws", "sync socket host is not allowed"},
      {"wss://[::1]/ws", "sync socket host is not allowed"},
      {"wss://example.com/ws", "sync socket host is not allowed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto checked = check_sync_socket_url(c.url);
    if (c.failure.empty()) {
      // The streamed error() is evaluated only when the assertion fails, so it is not called on a
      // result that holds a value.
      ASSERT_TRUE(checked.has_value()) << checked.error().text;
      // The expected host is lower-cased and keeps its trailing dots; a fragment is missing from
      // the target and a space in it becomes %20.
      EXPECT_EQ(checked->host, c.host);
      EXPECT_EQ(checked->target, c.target);
    } else {
      ASSERT_FALSE(checked.has_value());
      EXPECT_EQ(checked.error().text, c.failure);
    }
  }
}

// Each char is converted to an unsigned byte, so '\xff' becomes 255 even where char is signed.
std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

// The announced frames carry no payload, so a refusal has to come from the length in the header
// alone. The limit itself still passes, and one byte more does not.
TEST(FrameScannerTest, RefusesTheFirstHeaderOverTheLimit) {
  // 16 shifted left by 20 is 16,777,216 bytes, or 16 MiB.
  const std::uint64_t limit = 16U << 20U;
  const std::string head = "HTTP/1.1 101 Switching\r\nUpgrade: websocket\r\n\r\n";
  using testing::frame;
  struct Case {
    std::string name;
    std::string stream;
    bool passes;
  };
  // Payloads of 300 and 200 bytes are above 125 and so use the 16-bit length form; the announced
  // lengths around the limit need the 64-bit form.
  const std::vector<Case> cases = {
      {"small frames", head + frame(testing::kText, "hi") + frame(testing::kPing, ""), true},
      {"16-bit length", head + frame(testing::kText, std::string(300, 'a')), true},
      {"64-bit length at the limit", head + frame(testing::kBinary, "", testing::announcing(limit)),
       true},
      {"one byte over", head + frame(testing::kBinary, "", testing::announcing(limit + 1)), false},
      {"masked, over", head + frame(testing::kText, "", testing::announcing(limit + 1, true)),
       false},
      {"huge 64-bit length", head + frame(testing::kText, "", testing::announcing(~0ULL)), false},
      {"a later frame over",
       head + frame(testing::kText, std::string(200, 'x')) +
           frame(testing::kContinuation, "", testing::announcing(limit + 1)),
       false},
      // A length field inside the HTTP answer is not a frame.
      {"header bytes before the blank line", "HTTP/1.1 101 \x7f\xff\xff\r\n\r\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto all = bytes(c.stream);
    FrameScanner whole(limit);
    EXPECT_EQ(whole.feed(all), c.passes);
    // Byte by byte gives the same answer, and a refusal sticks.
    FrameScanner split(limit);
    // Collects the verdict over all the single-byte calls, since the refusal may come at a byte in
    // the middle of the stream.
    bool passes = true;
    for (const auto byte : all) {
      // feed stands on the left of && so that it still runs after a refusal; the other way round,
      // the remaining bytes would be skipped and a scanner that recovers would go unnoticed.
      passes = split.feed({&byte, 1}) && passes;
    }
    EXPECT_EQ(passes, c.passes);
    if (!c.passes) {
      EXPECT_FALSE(split.feed(bytes(frame(testing::kText, "ok"))));
    }
  }
}

// ready() is true in two cases, a waiting command or a queue whose senders are all gone, and
// take() tells them apart by returning nothing in the second.
TEST(SyncSocketQueueTest, KeepsOrderEndsWithItsSendersAndRefusesWithoutReceiver) {
  auto [sender, receiver] = make_command_queue();
  int wakes = 0;
  // The counter is expected to reach 3: one wake for each of the two sends and one when the last
  // sender goes.
  receiver.set_wake([&wakes] { ++wakes; });
  EXPECT_FALSE(receiver.ready());
  EXPECT_TRUE(sender.send(SyncSocketCommand::send("a")));
  {
    // The copy is destroyed at the end of this block. As the original sender lives on, that
    // neither wakes the receiver nor ends the queue, so the count below is 2 and not 3.
    const CommandSender copy = sender;  // a further sending end
    EXPECT_TRUE(copy.send(SyncSocketCommand::close()));
  }
  EXPECT_EQ(wakes, 2);
  EXPECT_EQ(receiver.take()->text, "a");
  EXPECT_EQ(receiver.take()->kind, SyncSocketCommand::Kind::kClose);
  EXPECT_FALSE(receiver.ready());  // the original sender still exists
  { auto gone = std::move(sender); }
  // Moving the sender into a block-local variable destroyed the last sending end, which wakes the
  // receiver although no command was added.
  EXPECT_EQ(wakes, 3);
  EXPECT_TRUE(receiver.ready());
  EXPECT_FALSE(receiver.take().has_value());

  // The opposite end goes first here: with the receiver destroyed, send reports false instead of
  // queueing a command that nobody will take.
  auto [lone, dropped] = make_command_queue();
  { auto receiver_gone = std::move(dropped); }
  EXPECT_FALSE(lone.send(SyncSocketCommand::send("late")));
}

// There is one slot for the active socket. A sender is found only under the id it was installed
// with, and installing another one ends the earlier socket.
TEST(SyncSocketsTest, IdsInstallReplaceAndClear) {
  SyncSockets sockets;
  // Ids start at 1 and rise by one with each call, whether or not a socket is installed for them.
  EXPECT_EQ(take_sync_socket_id(sockets), 1U);
  EXPECT_EQ(take_sync_socket_id(sockets), 2U);

  auto first = make_command_queue();
  // The sender is moved in, so the test keeps no sending end of its own that would hold the queue
  // open after the slot lets go.
  ASSERT_TRUE(install_sync_socket(sockets, 1, std::move(first.sender)));
  EXPECT_TRUE(sync_socket_sender(sockets, 1).has_value());
  // Id 2 has been handed out already, but without an install there is no sender for it.
  EXPECT_FALSE(sync_socket_sender(sockets, 2).has_value());

  auto second = make_command_queue();
  ASSERT_TRUE(install_sync_socket(sockets, 2, std::move(second.sender)));
  // The earlier socket was told to close and its sender dropped: its queue has ended.
  ASSERT_TRUE(first.receiver.ready());
  EXPECT_EQ(first.receiver.take()->kind, SyncSocketCommand::Kind::kClose);
  EXPECT_FALSE(first.receiver.take().has_value());
  EXPECT_FALSE(sync_socket_sender(sockets, 1).has_value());

  sync_socket_clear(sockets, 1);  // not the active id: nothing changes
  EXPECT_TRUE(sync_socket_sender(sockets, 2).has_value());
  sync_socket_clear(sockets, 2);
  EXPECT_FALSE(sync_socket_sender(sockets, 2).has_value());
  EXPECT_TRUE(second.receiver.ready());  // the slot's sender was the last one
}

// The keys come in the order id, kind, data, without spaces. Quote, newline and backslash are
// escaped, while é stays as it is.
TEST(SyncSocketEventTest, PayloadIsCompactAndOrdered) {
  EXPECT_EQ(write_sync_socket_event_json(1, "message", std::string_view("a\"b\n\\ é")),
            R"({"id":1,"kind":"message","data":"a\"b\n\\ é"})");
  // This id is the largest 64-bit value, 2^64 - 1, and must appear with all its digits; going
  // through a double would round it. A missing payload becomes null, which the next case keeps
  // apart from an empty string.
  EXPECT_EQ(write_sync_socket_event_json(18446744073709551615ULL, "close", std::nullopt),
            R"({"id":18446744073709551615,"kind":"close","data":null})");
  EXPECT_EQ(write_sync_socket_event_json(7, "message", std::string_view("")),
            R"({"id":7,"kind":"message","data":""})");
}

class SyncSocketCommandTest : public testing::SyncSocketFixture {};

// The event count tells delivery from dropping: it goes to 1 for the first message, stays there
// while the page is foreign, and reaches 2 once the page is the application's own again.
TEST_F(SyncSocketCommandTest, EventsReachOnlyTheMainWindowOnTheApplicationsOwnPage) {
  platform::WindowConfig other;
  other.label = "other";
  // A second window exists from here on, so a broadcast to every window would show up as more than
  // one event.
  ASSERT_TRUE(app_->create_window(other, {}, true).has_value());
  emit_sync_socket_event(app_, 3, "message", std::string_view("x"));
  auto seen = events();
  ASSERT_EQ(seen.size(), 1U);
  EXPECT_EQ(platform_.shell.emitted.back().target, "main");

  // Checked when the event is delivered on the main thread.
  main_window->url = "https://evil.example/";
  emit_sync_socket_event(app_, 3, "message", std::string_view("y"));
  EXPECT_EQ(events().size(), 1U);
  main_window->url = "quelt-app://localhost/inbox";
  emit_sync_socket_event(app_, 3, "close", std::nullopt);
  seen = events();
  ASSERT_EQ(seen.size(), 2U);
  // The second event is the close, so the message "y" was dropped and not held back until the page
  // returned.
  EXPECT_EQ(seen[1].kind, "close");

  // Without a main window, emitting has no effect and the count stays at 2.
  app_->forget_window("main");
  emit_sync_socket_event(app_, 3, "message", std::string_view("z"));
  EXPECT_EQ(events().size(), 2U);
}

// The arguments would fail the commands' own checks too, so getting the window refusal shows that
// the label is compared first. "Main" and "main " show that the comparison is exact in case and
// spaces.
TEST_F(SyncSocketCommandTest, OtherWindowsAreRefusedBeforeAnyCheck) {
  use_port(1);  // nothing listens there; no call of this test connects
  for (const std::string label : {"Main", "other", "main "}) {
    SCOPED_TRACE(label);
    window = std::make_shared<platform::memory::MemoryWindow>(label);
    const std::string refused = testing::err("command not available in this window");
    EXPECT_EQ(open("ws://not a url"), refused);
    EXPECT_EQ(send_text(1, std::string(kMaxSendBytes + 1, 'a')), refused);
    EXPECT_EQ(close(1), refused);
  }
}

// No socket is open in this test, so "closed" means that a text got past the size check and
// reached the look-up.
TEST_F(SyncSocketCommandTest, SendMeasuresBytesBeforeTheLookUp) {
  use_port(1);
  EXPECT_EQ(send_text(1, std::string(kMaxSendBytes + 1, 'a')),
            testing::err("sync socket message is too large"));
  EXPECT_EQ(send_text(1, std::string(kMaxSendBytes, 'a')), testing::err("sync socket is closed"));
  // 349,526 three-byte characters: fewer characters than the limit, more bytes.
  std::string euros;
  for (int i = 0; i < 349'526; ++i) {
    euros += "\xE2\x82\xAC";
  }
  // 349,526 times 3 gives 1,048,578 bytes, so counting characters instead of bytes would let this
  // text through.
  EXPECT_EQ(send_text(1, euros), testing::err("sync socket message is too large"));
  EXPECT_EQ(send_text(424242, ""), testing::err("sync socket is closed"));
  // Closing an unknown id succeeds, and does so again when repeated, whereas sending to it is an
  // error.
  EXPECT_EQ(close(424242), testing::ok("null"));
  EXPECT_EQ(close(424242), testing::ok("null"));
}

TEST_F(SyncSocketCommandTest, OpenReportsTheFirstFailedCheckAndTakesNoId) {
  use_port(1);
  EXPECT_EQ(open("/ws"), testing::err("invalid sync socket url"));
  EXPECT_EQ(open("ws://u@mail.quelt.invalid/"), testing::err("sync socket requires wss"));
  EXPECT_EQ(open("wss://u@mail.quelt.invalid/"),
            testing::err("sync socket url must not carry credentials"));
  EXPECT_EQ(open("wss://mail.quelt.invalid:8443/"),
            testing::err("sync socket port is not allowed"));
  EXPECT_EQ(open("wss://127.0.0.1/"), testing::err("sync socket host is not allowed"));
  // Port 1 on loopback refuses the connection.
  EXPECT_EQ(open(), testing::err("sync socket connection failed"));
  // The counter is still 0, so neither a refused URL nor a failed connection uses up an id.
  EXPECT_EQ(sockets->next_id.load(), 0U);

  // A TLS configuration that cannot be built: its own text, unchanged.
  use_settings(offline_sync_sockets());
  EXPECT_EQ(open(), testing::err("pin must be 32 bytes"));
  EXPECT_EQ(sockets->next_id.load(), 0U);
}

}  // namespace
}  // namespace quelt::sync_socket
