// A call's arguments can carry passphrases, tokens and keys: they are wiped when the call ends,
// whatever its command did with them. Runs in a binary of its own (support/freed_blocks.cpp).

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/call.hpp"
#include "commands/command_row.hpp"
#include "support/freed_blocks.hpp"

namespace quelt::commands {
namespace {

using quelt::testing::watch_block;
using quelt::testing::watched_block_freed;
using quelt::testing::watched_block_was_zero;
using SourceNotesView = const json::SourceNotes*;

shell::CommandRequest request(shell::CommandArgs args) {
  shell::CommandRequest made;
  made.name = "device_auth_store_set";
  made.args = std::move(args);
  return made;
}

TEST(CallWiping, JsonArgumentStringsAreWipedWhenTheCallEnds) {
  const std::string token(200, 'T');  // long enough to live on the heap
  nlohmann::json args = {{"slot", "refresh"}, {"nested", {{"value", token}}}};
  auto call = std::make_unique<Call>(request(std::move(args)));
  const auto& value = std::get<nlohmann::json>(call->request().args)["nested"]["value"];
  const auto& text = value.get_ref<const std::string&>();
  watch_block(text.data(), text.capacity());
  // Reading the argument leaves the call's own copy in place until the call ends.
  EXPECT_TRUE(call->param(param::secret_text("slot")).equals("refresh"));
  EXPECT_FALSE(watched_block_freed());
  call.reset();
  ASSERT_TRUE(watched_block_freed());
  EXPECT_TRUE(watched_block_was_zero());
}

TEST(CallWiping, RawByteBodiesAreWipedWhenTheCallEnds) {
  std::vector<std::uint8_t> body(300, 0xA5);
  auto call = std::make_unique<Call>(request(std::move(body)));
  const auto& bytes = std::get<std::vector<std::uint8_t>>(call->request().args);
  watch_block(bytes.data(), bytes.capacity());
  call.reset();
  ASSERT_TRUE(watched_block_freed());
  EXPECT_TRUE(watched_block_was_zero());
}

TEST(CallWiping, AnAnsweredCallWipesToo) {
  std::vector<std::string> replies;
  shell::CommandRequest made = request(nlohmann::json{{"value", std::string(100, 'v')}});
  made.reply = shell::ReplyChannel(
      [&replies](shell::CommandReply reply) { replies.push_back(std::move(reply.body)); });
  auto call = std::make_unique<Call>(std::move(made));
  const auto& text =
      std::get<nlohmann::json>(call->request().args)["value"].get_ref<const std::string&>();
  watch_block(text.data(), text.capacity());
  call->reply(std::string("null"));
  call.reset();
  ASSERT_TRUE(watched_block_freed());
  EXPECT_TRUE(watched_block_was_zero());
  EXPECT_EQ(replies, std::vector<std::string>{"null"});
}

TEST(CallWiping, NotedIntegerTextsAreWipedWhenTheCallEnds) {
  const std::string digits(100, '9');  // too wide for 64 bits, and long enough for the heap
  shell::CommandRequest made = request(nlohmann::json());
  auto args =
      json::parse_bounded(R"({"value":)" + digits + "}", json::kMaxArgumentDepth, &made.arg_notes);
  ASSERT_TRUE(args);
  made.args = std::move(*args);
  auto call = std::make_unique<Call>(std::move(made));
  const SourceNotesView noted = call->request().arg_notes.member("value");
  ASSERT_NE(noted, nullptr);
  const std::string* text = noted->wide_integer();
  ASSERT_NE(text, nullptr);
  ASSERT_EQ(*text, digits);
  watch_block(text->data(), text->capacity());
  call.reset();
  ASSERT_TRUE(watched_block_freed());
  EXPECT_TRUE(watched_block_was_zero());
}

}  // namespace
}  // namespace quelt::commands
