// The native side of the page bridge's wire format, and the reply text that is wiped once GLib
// lets go of it. Runs in a binary of its own (support/freed_blocks.cpp).

#include "platform/linux/page_bridge_linux.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/linux/gobject_ptr_linux.hpp"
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
  const Case cases[] = {
      {"\"get_interface_zoom\"\nJ{}", true, "get_interface_zoom", "{}", {}},
      {"\"set_unread_badge\"\nJ{\"count\":3}", true, "set_unread_badge", R"({"count":3})", {}},
      {"\"odd\\\"\\nname\"\nJ[1]", true, "odd\"\nname", "[1]", {}},
      // Whatever follows "J" is handed on as the arguments' text; the core judges it.
      {"\"x\"\nJ", true, "x", "", {}},
      {"\"x\"\nJ\nnot json", true, "x", "\nnot json", {}},
      {"\"b\"\nBAP8H", true, "b", "", {0, 255, 7}},
      {"\"b\"\nB", true, "b", "", {}},
      // Not the bridge's: no line, no kind, a name that is no JSON string, an unknown kind.
      {"\"x\"", false, "", "", {}},
      {"\"x\"\n", false, "", "", {}},
      {"x\nJ{}", false, "", "", {}},
      {"42\nJ{}", false, "", "", {}},
      {"[\"x\"]\nJ{}", false, "", "", {}},
      {std::string(100'000, '[') + "\nJ{}", false, "", "", {}},
      {"\"x\"\nQ{}", false, "", "", {}},
  };
  for (const auto& c : cases) {
    PageCall call;
    ASSERT_EQ(read_bridge_message(c.text, call), c.read) << c.text.substr(0, 30);
    if (!c.read) continue;
    EXPECT_EQ(call.command, c.command);
    if (call.bytes) {
      EXPECT_EQ(*call.bytes, c.bytes) << c.text;
    } else {
      EXPECT_TRUE(c.bytes.empty()) << c.text;
      EXPECT_EQ(call.json_args, c.json_args) << c.text;
    }
  }
}

TEST(BridgeReply, EnvelopesByKind) {
  EXPECT_EQ(reply_envelope(true, R"({"a":1})", false), R"(O{"a":1})");
  EXPECT_EQ(reply_envelope(true, "", false), "Onull");
  EXPECT_EQ(reply_envelope(false, R"("Command x not found")", false), R"(E"Command x not found")");
  const std::string raw{'\0', '\xff', '\x07'};
  EXPECT_EQ(reply_envelope(true, raw, true), "BAP8H");
  EXPECT_EQ(reply_envelope(true, "", true), "B");
}

TEST(BridgeReply, TheTextHandedToGlibIsItsOwnAndWipedWhenReleased) {
  std::string envelope = "O\"" + std::string(300, 's') + "\"";
  const std::string expected = envelope;
  GVariantPtr value(g_variant_ref_sink(reply_variant(envelope)));
  EXPECT_TRUE(envelope.empty());
  ASSERT_TRUE(g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING));
  gsize length = 0;
  const gchar* text = g_variant_get_string(value.get(), &length);
  EXPECT_EQ(std::string(text, length), expected);
  quelt::testing::watch_block(text, length);
  value.reset();
  ASSERT_TRUE(quelt::testing::watched_block_freed());
  EXPECT_TRUE(quelt::testing::watched_block_was_zero());
}

TEST(BridgeReply, TextThatIsNotUtf8IsRepairedBeforeItLeaves) {
  std::string envelope = "O\"caf\xE9\"";
  GVariantPtr value(g_variant_ref_sink(reply_variant(envelope)));
  EXPECT_STREQ(g_variant_get_string(value.get(), nullptr), "O\"caf\xEF\xBF\xBD\"");
  EXPECT_TRUE(g_variant_is_normal_form(value.get()));
}

}  // namespace
}  // namespace quelt::platform::linux_adapter
