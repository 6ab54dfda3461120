/*
 * Drives BuiltinCommands through its dispatch entry with a group, a command name and JSON
 * arguments, the way a page's call arrives. The fixture builds an app over in-memory ports and
 * collects each reply, so a test can compare the dispatch outcome, the reply body and the effect
 * left in the memory shell, opener or clipboard. The outcome tells whether a command was taken,
 * not whether it succeeded: a refused argument is still handled, and its error travels in the
 * reply. A command that was not taken leaves no reply at all.
 */
#include "main/builtin_commands.hpp"

#include <gtest/gtest.h>

#include "context/context.hpp"
#include "startup_fixture.hpp"

namespace quelt::app {
namespace {

class BuiltinCommandsTest : public ::testing::Test, public testing::StartupFixture {
 protected:
  BuiltinCommandsTest() {
    shell::AppBuilder builder(ports, data);
    app_ = *builder.build(context::Context{});
  }

  // Runs one built-in command; answers the dispatch outcome and keeps the reply.
  commands::PluginDispatch call(std::string_view group, std::string_view command, nlohmann::json args) {
    shell::CommandRequest request;
    request.args = std::move(args);
    request.app = app_;
    // The channel captures the fixture, so a reply must arrive while the test object is alive.
    // Appending keeps earlier replies, which lets a test prove that none came.
    request.reply = shell::ReplyChannel([this](shell::CommandReply reply) { replies_.push_back(reply); });
    return builtins_.dispatch(group, command, request);
  }

  // Needs at least one earlier reply, because back() on an empty vector is undefined.
  const shell::CommandReply& last() const { return replies_.back(); }

  shell::AppHandle app_;
  std::optional<std::string> deep_link_;
  int restarts_ = 0;
  // The callbacks read the fixture's members when they are called, so a test can change deep_link_
  // between two commands and the second one sees the new value.
  BuiltinCommands builtins_{BuiltinServices{
      nullptr, [this] { return deep_link_; }, [this] { ++restarts_; }}};
  std::vector<shell::CommandReply> replies_;
};

TEST_F(BuiltinCommandsTest, ListenAnswersTheListenerIdAndUnlistenNull) {
  EXPECT_EQ(call("event", "listen", {{"event", "quelt://link-activated"}, {"handler", 7}}),
            commands::PluginDispatch::kHandled);
  EXPECT_TRUE(last().ok);
  // The listener id is the handler number the caller passed in, here 7, and the same number is
  // then given to unlisten as eventId.
  EXPECT_EQ(last().body, "7");
  call("event", "unlisten", {{"event", "quelt://link-activated"}, {"eventId", 7}});
  EXPECT_EQ(last().body, "null");
}

TEST_F(BuiltinCommandsTest, EventArgumentsAreChecked) {
  struct Case {
    std::string_view command;
    nlohmann::json args;
    std::string error;
  };
  // Bodies are JSON text, so an error is a quoted string with its quotes included. A missing key,
  // a wrong type and a malformed name are told apart; an empty name counts as malformed, not as
  // missing.
  const Case cases[] = {
      {"listen", {{"handler", 1}}, R"("invalid args `event` for command `listen`: command listen missing required key event")"},
      {"listen", {{"event", "a b"}, {"handler", 1}}, R"("invalid event name")"},
      {"listen", {{"event", ""}, {"handler", 1}}, R"("invalid event name")"},
      {"listen", {{"event", 5}, {"handler", 1}}, R"("invalid args `event` for command `listen`: invalid type: integer 5, expected a string")"},
      {"emit", {{"event", "x');alert(1);//"}}, R"("invalid event name")"},
      {"emit_to", {{"event", "ok"}}, R"("invalid args `target` for command `emit_to`: command emit_to missing required key target")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call("event", c.command, c.args), commands::PluginDispatch::kHandled);
    EXPECT_FALSE(last().ok);
    EXPECT_EQ(last().body, c.error) << c.args;
  }
  // The rejected emit and emit_to cases must fail before anything reaches the shell.
  EXPECT_TRUE(memory.shell.emitted.empty());
}

TEST_F(BuiltinCommandsTest, EmitReachesTheShellWithItsPayloadAndTarget) {
  call("event", "emit", {{"event", "quelt:interface-zoom"}, {"payload", 1.25}});
  call("event", "emit_to", {{"target", "main"}, {"event", "ping"}});
  ASSERT_EQ(memory.shell.emitted.size(), 2u);
  EXPECT_EQ(memory.shell.emitted[0].event, "quelt:interface-zoom");
  EXPECT_EQ(memory.shell.emitted[0].payload, "1.25");
  // A plain emit carries an empty target, while emit_to passes its own on. A payload left out is
  // sent as JSON null rather than refused.
  EXPECT_EQ(memory.shell.emitted[0].target, "");
  EXPECT_EQ(memory.shell.emitted[1].payload, "null");
  EXPECT_EQ(memory.shell.emitted[1].target, "main");
}

TEST_F(BuiltinCommandsTest, ShellOpenOpensOnlyLinksInsideTheScope) {
  EXPECT_EQ(call("shell", "open", {{"path", "https://quelt.invalid/help"}}),
            commands::PluginDispatch::kHandled);
  EXPECT_TRUE(last().ok);
  EXPECT_EQ(memory.opener.opened_urls(), std::vector<std::string>{"https://quelt.invalid/help"});

  call("shell", "open", {{"path", "file:///etc/passwd"}});
  EXPECT_FALSE(last().ok);
  call("shell", "open", {{"path", "javascript:alert(1)"}});
  EXPECT_FALSE(last().ok);
  // Still the one link from the first call: a refused path must not reach the opener.
  EXPECT_EQ(memory.opener.opened_urls().size(), 1u);

  // A link long enough to overflow a recursive matcher's stack is decided like any other.
  std::string long_link = "https://quelt.invalid/";
  // Adds 1,048,576 characters, all of them allowed, so only the length is unusual.
  long_link.append(std::size_t{1} << 20, 'a');
  call("shell", "open", {{"path", long_link}});
  EXPECT_TRUE(last().ok);
  // One trailing newline turns the accepted link into a refused one, so the scope has to match the
  // whole text up to its last character.
  long_link.push_back('\n');
  call("shell", "open", {{"path", long_link}});
  EXPECT_EQ(last().body, R"("the link is outside the open scope")");
  EXPECT_EQ(memory.opener.opened_urls().size(), 2u);
}

TEST_F(BuiltinCommandsTest, ClipboardDeepLinkAndRestartAreServed) {
  call("clipboard-manager", "write_text", {{"text", "482 193"}});
  EXPECT_TRUE(last().ok);
  EXPECT_EQ(memory.clipboard.text, "482 193");
  memory.clipboard.fail_with = "no display";
  call("clipboard-manager", "write_text", {{"text", "x"}});
  // The clipboard's own error text becomes the reply, encoded as a JSON string.
  EXPECT_EQ(last().body, R"("no display")");

  call("deep-link", "get_current", {});
  // No link gives null, not an empty list; a present link is wrapped in a list of one.
  EXPECT_EQ(last().body, "null");
  deep_link_ = "quelt://oauth/callback?code=1";
  call("deep-link", "get_current", {});
  EXPECT_EQ(last().body, R"(["quelt://oauth/callback?code=1"])");

  EXPECT_EQ(call("process", "restart", {}), commands::PluginDispatch::kHandled);
  EXPECT_EQ(restarts_, 1);
  // The group is known but this command is not served, which is a different outcome from an
  // unknown group.
  EXPECT_EQ(call("process", "exit", {}), commands::PluginDispatch::kUnknownCommand);
}

TEST_F(BuiltinCommandsTest, UnservedGroupsAndCommandsAreReportedNotTaken) {
  EXPECT_EQ(call("event", "listen_all", {}), commands::PluginDispatch::kUnknownCommand);
  EXPECT_EQ(call("shell", "execute", {}), commands::PluginDispatch::kUnknownCommand);
  EXPECT_EQ(call("updater", "check", {}), commands::PluginDispatch::kNoSuchPlugin);
  // None of the three calls was answered, so replying is left to whoever called dispatch.
  EXPECT_TRUE(replies_.empty());
}

}  // namespace
}  // namespace quelt::app
