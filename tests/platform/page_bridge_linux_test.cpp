// The native side of the page bridge's wire format: messages, reply envelopes and pipe frames.
// Runs in a binary of its own (support/freed_blocks.cpp).

#include "platform/linux/page_bridge_linux.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/linux/gobject_ptr_linux.hpp"
#include "platform/linux/page_frames_linux.hpp"
#include "platform/linux/page_pipe_linux.hpp"
#include "support/freed_blocks.hpp"

namespace quelt::platform::linux_adapter {
namespace {

TEST(BridgeMessage, CommandAndArgumentsOrBytes) {
  struct Case {
    std::string text;
    bool read;
    std::string command;
    std::string json_args;
    std::vector<std::uint8_t> bytes;  // expected when json_args is empty
  };
  // A message is the command name as a JSON string, a newline, a kind letter and the rest. "J"
  // passes the rest on as text, while "B" holds base64: AP8H decodes to 0, 255, 7.
  const Case cases[] = {
      {"\"get_interface_zoom\"\nJ{}", true, "get_interface_zoom", "{}", {}},
      {"\"set_unread_badge\"\nJ{\"count\":3}", true, "set_unread_badge", R"({"count":3})", {}},
      {"\"odd\\\"\\nname\"\nJ[1]", true, "odd\"\nname", "[1]", {}},
      // Whatever follows "J" is handed on as the arguments' text; the core judges it.
      {"\"x\"\nJ", true, "x", "", {}},
      {"\"x\"\nJ\nnot json", true, "x", "\nnot json", {}},
      {"\"b\"\nBAP8H", true, "b", "", {0, 255, 7}},
      {"\"b\"\nB", true, "b", "", {}},
      // Not the bridge's: no line, no kind, an unknown kind.
      {"\"x\"", false, "", "", {}},
      {"\"x\"\n", false, "", "", {}},
      {"\"x\"\nQ{}", false, "", "", {}},
  };
  for (const auto& c : cases) {
    PageCall call;
    ASSERT_EQ(read_bridge_message(c.text, call), c.read) << c.text.substr(0, 30);
    if (!c.read) continue;
    EXPECT_EQ(call.command, c.command);
    // Whether `bytes` is set tells the kinds apart, not whether it is empty, since a bare "B" is a
    // valid call with no bytes.
    if (call.bytes) {
      EXPECT_EQ(*call.bytes, c.bytes) << c.text;
    } else {
      EXPECT_TRUE(c.bytes.empty()) << c.text;
      EXPECT_EQ(call.json_args, c.json_args) << c.text;
    }
  }
}

TEST(BridgeMessage, ANameThatIsNoTextMarksTheCallUnreadable) {
  // The framing of these messages is sound, so reading succeeds and only the name is flagged, with
  // the command left empty. The last text nests 100,000 brackets, which could exhaust the stack of
  // a parser that recurses without a limit.
  const std::string texts[] = {
      "\"get_interface_zoom\\ud800\"\nJ{}",  // a lone surrogate, as JSON.stringify writes it
      "x\nJ{}",
      "42\nJ{}",
      "[\"x\"]\nJ{}",
      std::string(100'000, '[') + "\nJ{}",
  };
  for (const auto& text : texts) {
    PageCall call;
    ASSERT_TRUE(read_bridge_message(text, call)) << text.substr(0, 30);
    EXPECT_TRUE(call.unreadable_name) << text.substr(0, 30);
    EXPECT_EQ(call.command, "");
  }
  PageCall call;
  ASSERT_TRUE(read_bridge_message("\"get_interface_zoom\"\nJ{}", call));
  EXPECT_FALSE(call.unreadable_name);
}

TEST(BridgeReply, EnvelopesByKind) {
  EXPECT_EQ(reply_envelope(true, R"({"a":1})", false), R"(O{"a":1})");
  EXPECT_EQ(reply_envelope(true, "", false), "Onull");
  EXPECT_EQ(reply_envelope(false, R"("Command x not found")", false), R"(E"Command x not found")");
  // Built from single characters because a plain literal would end at the leading zero byte.
  const std::string raw{'\0', '\xff', '\x07'};
  EXPECT_EQ(reply_envelope(true, raw, true), "BAP8H");
  EXPECT_EQ(reply_envelope(true, "", true), "B");
}

TEST(BridgeReply, TheFrameCarriesTheEnvelopeAndTheCallerCopyIsWiped) {
  // At 300 characters the text is too long for the string's inline buffer, so it has a heap block
  // that can be watched. The copy below is needed because `reply_frame` empties its argument.
  std::string envelope = "O\"" + std::string(300, 's') + "\"";
  const std::string expected = envelope;
  // The watch must be set before `reply_frame` runs, while the pointer still leads to the block
  // that holds the text.
  quelt::testing::watch_block(envelope.data(), envelope.size());
  const std::string frame = reply_frame(42, envelope);
  EXPECT_TRUE(envelope.empty());
  envelope.shrink_to_fit();  // lets go of the old block
  ASSERT_TRUE(quelt::testing::watched_block_freed());
  EXPECT_TRUE(quelt::testing::watched_block_was_zero());

  ASSERT_GT(frame.size(), PagePipe::kHeaderSize);
  // The decoder expects the frame without its pipe header, so the header is cut off first.
  const auto reply = decode_reply_frame(std::string_view(frame).substr(PagePipe::kHeaderSize));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->id, 42U);
  EXPECT_EQ(reply->envelope, expected);
}

TEST(BridgeReply, TextThatIsNotUtf8IsRepairedBeforeItLeaves) {
  // A lone E9 byte is not valid UTF-8. It is replaced by U+FFFD, the three bytes EF BF BD, and the
  // text around it stays as it was.
  std::string envelope = "O\"caf\xE9\"";
  const std::string frame = reply_frame(1, envelope);
  const auto reply = decode_reply_frame(std::string_view(frame).substr(PagePipe::kHeaderSize));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->envelope, "O\"caf\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace quelt::platform::linux_adapter
