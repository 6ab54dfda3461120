/*
 * Sends page calls through handle_page_call and checks what the page gets back: nothing for a
 * wrong key or another frame, otherwise one reply that carries a result or a failure text. The
 * fixture builds an app on the memory platform, with a small handler for the app's own commands
 * and a test dispatcher for plugin commands. Both record what reaches them, so a test can tell a
 * call refused on the way from one that arrived. Tests that need a field or a dispatcher call()
 * does not offer fill a PageCall by hand.
 */
#include "commands/page_call.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "boot_guard/data_folder.hpp"
#include "commands/params.hpp"
#include "context/context.hpp"
#include "platform/memory/memory_platform.hpp"
#include "util/json_read.hpp"

namespace quelt::commands {
namespace {

// Has the shape generate_invoke_key produces, 32 lowercase hexadecimal digits. It is the expected
// key in these tests and also the one call() sends by default.
constexpr std::string_view kKey = "0123456789abcdef0123456789abcdef";
constexpr std::string_view kLocalPage = "quelt-app://localhost/index.html";
constexpr std::string_view kRemotePage = "https://mail.quelt.invalid/inbox";

// GoogleTest builds a new fixture for each test, so the call records start empty and a replaced
// dispatch_ does not carry over.
class PageCallTest : public ::testing::Test {
 protected:
  PageCallTest() : data_(platform_.folders, platform_.clock, "com.queltmail.desk") {
    shell::AppBuilder builder(ports_, data_);
    // True means the command was served; false declines it, which the page reads as "not found"
    // unless a reply has already gone out. The lambda holds this, so the app must not run commands
    // after the fixture is gone.
    builder.command_handler([this](shell::CommandRequest&& request) {
      own_calls_.push_back(request.name);
      if (request.name == "frontend_ready") {
        request.reply.send({true, "null", false});
        return true;
      }
      // Two readers whose refusals depend on the argument text, not only on its value.
      if (request.name == "sync_socket_close" || request.name == "set_tray_labels") {
        // Stays empty when the reader accepts the argument. Otherwise the reader's own text
        // becomes the failure body unchanged, ready for a test to compare.
        std::optional<std::string> refusal;
        if (request.name == "sync_socket_close") {
          if (auto id = read_u64(request, "id"); !id) refusal = id.error().text;
        } else if (auto labels = read_tray_labels(request, "labels"); !labels) {
          refusal = labels.error().text;
        }
        request.reply.send(refusal ? shell::CommandReply{false, *refusal, false}
                                   : shell::CommandReply{true, "null", false});
        return true;
      }
      // Replies and then still declines by falling through to false. The page must get this first
      // reply alone, with no "not found" after it.
      if (request.name == "replies_then_declines") {
        request.reply.send({true, "\"early\"", false});
      }
      return false;
    });
    auto context = context::build_app_context({});
    EXPECT_TRUE(context);
    app_ = *builder.build(std::move(*context));
  }

  // Sends one call; answers the replies the page received (at most one is allowed).
  std::vector<shell::CommandReply> call(std::string name, std::string_view window,
                                        std::string_view page, std::string_view key = kKey,
                                        std::string json_args = "{}", bool main_frame = true) {
    // The reply callback refers to this local, so replies have to arrive before handle_page_call
    // returns. The handlers used here answer at once.
    std::vector<shell::CommandReply> replies;
    platform::PageCall page_call;
    page_call.main_frame = main_frame;
    page_call.command = std::move(name);
    page_call.json_args = std::move(json_args);
    page_call.invoke_key = std::string(key);
    page_call.window_label = std::string(window);
    page_call.webview_label = std::string(window);
    page_call.page_url = std::string(page);
    page_call.reply = [&replies](bool ok, std::string body, bool raw) {
      replies.push_back({ok, std::move(body), raw});
    };
    const bool answered = handle_page_call(app_, kKey, std::move(page_call), dispatch_);
    // The return value must agree with what the page saw: true if a reply was sent, false if the
    // call was dropped.
    EXPECT_EQ(answered, !replies.empty());
    return replies;
  }

  struct PluginCall {
    std::string group;
    std::string command;
    std::size_t grants = 0;
  };

  // ports_ and data_ are initialised from platform_, so it has to be declared before them; it is
  // then also destroyed after them.
  platform::memory::MemoryPlatform platform_;
  platform::Platform ports_ = platform_.ports();
  boot_guard::DataFolder data_;
  shell::AppHandle app_;
  std::vector<std::string> own_calls_;
  std::vector<PluginCall> plugin_calls_;
  // The shell's plugins as far as these tests need them: "event" and "channel" serve
  // everything, "window" serves "theme" only; no other group exists.
  DispatchPluginCommand dispatch_ = [this](std::string_view group, std::string_view command,
                                           shell::CommandRequest& request) {
    if (group != "event" && group != "window" && group != "channel") {
      // This result becomes a reply that names the group, "plugin notification not found", while
      // kUnknownCommand below becomes one that names the command without its group, "Command
      // activity_name not found".
      return PluginDispatch::kNoSuchPlugin;
    }
    if (group == "window" && command != "theme") {
      return PluginDispatch::kUnknownCommand;
    }
    // Has to come before the move below, after which request.access can no longer be relied on for
    // the count.
    plugin_calls_.push_back(
        {std::string(group), std::string(command), request.access ? request.access->size() : 0});
    shell::CommandRequest taken = std::move(request);
    taken.reply.send({true, "\"plugin\"", false});
    return PluginDispatch::kHandled;
  };
};

TEST_F(PageCallTest, CallsWithoutTheInvokeKeyAreDroppedWithoutReply) {
  // The empty key, one of the right length that differs in its last character, and a correct but
  // short beginning: only the whole key counts.
  for (std::string_view key : {"", "0123456789abcdef0123456789abcdeX", "0123"}) {
    EXPECT_TRUE(call("frontend_ready", "main", kLocalPage, key).empty()) << key;
    EXPECT_TRUE(call("plugin:event|listen", "main", kLocalPage, key).empty()) << key;
  }
  EXPECT_TRUE(own_calls_.empty());
  EXPECT_TRUE(plugin_calls_.empty());
}

TEST_F(PageCallTest, CallsFromOtherFramesAreDroppedWithoutReplyEvenWithTheKey) {
  // The last argument of call() clears main_frame. Even channel|fetch, which needs no grant, and
  // the app's own local page get no answer from another frame.
  for (std::string_view page :
       {kLocalPage, kRemotePage, std::string_view("https://challenges.captcha.invalid/")}) {
    EXPECT_TRUE(call("frontend_ready", "main", page, kKey, "{}", false).empty()) << page;
    EXPECT_TRUE(call("plugin:event|emit", "main", page, kKey, "{}", false).empty()) << page;
    EXPECT_TRUE(call("plugin:channel|fetch", "main", page, kKey, "{}", false).empty()) << page;
  }
  EXPECT_TRUE(own_calls_.empty());
  EXPECT_TRUE(plugin_calls_.empty());
}

TEST_F(PageCallTest, AKeyedCallWhoseNameIsNoTextIsAnsweredWithAFailure) {
  // Fills the PageCall itself because call() cannot set unreadable_name. The key is still checked
  // first: with it the page gets a failure, without it nothing.
  const auto send = [this](std::string_view key) {
    std::vector<shell::CommandReply> replies;
    platform::PageCall page_call;
    page_call.main_frame = true;
    page_call.unreadable_name = true;
    page_call.invoke_key = std::string(key);
    page_call.window_label = "main";
    page_call.webview_label = "main";
    page_call.page_url = std::string(kLocalPage);
    page_call.reply = [&replies](bool ok, std::string body, bool raw) {
      replies.push_back({ok, std::move(body), raw});
    };
    const bool answered = handle_page_call(app_, kKey, std::move(page_call), dispatch_);
    EXPECT_EQ(answered, !replies.empty());
    return replies;
  };
  const auto replies = send(kKey);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_FALSE(replies[0].ok);
  EXPECT_EQ(replies[0].body, "\"invalid command name\"");
  EXPECT_TRUE(send("0123").empty());  // without the key: dropped as ever
  EXPECT_TRUE(own_calls_.empty());
}

// The table shows the order of the checks. tor_start is unknown to the handler on either page, yet
// the remote page reads "not allowed" and the local one "not found": admission comes before
// lookup.
TEST_F(PageCallTest, AdmissionAndRefusalTexts) {
  struct Case {
    std::string_view name;
    std::string_view window;
    std::string_view page;
    bool ok;
    std::string_view body;  // the reply body the page receives
  };
  // A plugin name is "plugin:", a group, a bar and a command. Without the bar, plugin:event is
  // refused; with a capital P the name counts as an own command and is not found. Window labels
  // are compared with case, so "Main" is refused where "main" passes. window|activity_name is
  // admitted and fails in the dispatcher, while window|set_theme is refused before it.
  // channel|fetch passes even from the window "other" on a remote page.
  const Case cases[] = {
      {"frontend_ready", "main", kLocalPage, true, "null"},
      {"frontend_ready", "settings", kLocalPage, true, "null"},
      {"frontend_ready", "main", kRemotePage, false,
       R"("Command frontend_ready not allowed by ACL")"},
      {"tor_start", "main", kLocalPage, false, R"("Command tor_start not found")"},
      {"tor_start", "main", kRemotePage, false, R"("Command tor_start not allowed by ACL")"},
      {"plugin:event|listen", "main", kLocalPage, true, R"("plugin")"},
      {"plugin:event|listen", "Main", kLocalPage, false,
       R"("Command plugin:event|listen not allowed by ACL")"},
      {"plugin:event|listen", "main", kRemotePage, false,
       R"("Command plugin:event|listen not allowed by ACL")"},
      {"plugin:window|theme", "main", kLocalPage, true, R"("plugin")"},
      {"plugin:window|set_theme", "main", kLocalPage, false,
       R"("Command plugin:window|set_theme not allowed by ACL")"},
      {"plugin:window|activity_name", "main", kLocalPage, false,
       R"("Command activity_name not found")"},
      {"plugin:notification|notify", "main", kLocalPage, false,
       R"("plugin notification not found")"},
      {"plugin:dialog|message", "main", kLocalPage, false,
       R"("Command plugin:dialog|message not allowed by ACL")"},
      {"plugin:event", "main", kLocalPage, false, R"("Command plugin:event not allowed by ACL")"},
      {"Plugin:event|listen", "main", kLocalPage, false,
       R"("Command Plugin:event|listen not found")"},
      {"plugin:channel|fetch", "main", kLocalPage, true, R"("plugin")"},
      {"plugin:channel|fetch", "other", kRemotePage, true, R"("plugin")"},
      {"replies_then_declines", "main", kLocalPage, true, R"("early")"},
  };
  for (const auto& c : cases) {
    const auto replies = call(std::string(c.name), c.window, c.page);
    ASSERT_EQ(replies.size(), 1U) << c.name;
    EXPECT_EQ(replies.front().ok, c.ok) << c.name;
    EXPECT_EQ(replies.front().body, c.body) << c.name;
  }
}

TEST_F(PageCallTest, HandlersGetTheSplitNameAndTheGrantsFound) {
  call("plugin:event|listen", "main", kLocalPage);
  call("plugin:window|theme", "main", kLocalPage);
  call("plugin:channel|fetch", "main", kLocalPage);
  // Entries follow the order of the calls above. Two grants admit event|listen and one admits
  // window|theme; channel|fetch is let through with none, so a count of 0 does not mean a refusal.
  ASSERT_EQ(plugin_calls_.size(), 3U);
  EXPECT_EQ(plugin_calls_[0].group, "event");
  EXPECT_EQ(plugin_calls_[0].command, "listen");
  EXPECT_EQ(plugin_calls_[0].grants, 2U);
  EXPECT_EQ(plugin_calls_[1].group, "window");
  EXPECT_EQ(plugin_calls_[1].command, "theme");
  EXPECT_EQ(plugin_calls_[1].grants, 1U);
  EXPECT_EQ(plugin_calls_[2].group, "channel");
  EXPECT_EQ(plugin_calls_[2].grants, 0U);

  call("frontend_ready", "main", kLocalPage);
  call("frontend_ready", "main", kRemotePage);  // refused before the handler
  EXPECT_EQ(own_calls_, std::vector<std::string>{"frontend_ready"});
}

TEST_F(PageCallTest, WithoutAPluginSeamEveryAdmittedBuiltInIsNotFound) {
  // Built by hand because call() passes dispatch_. With a null dispatcher admission still runs,
  // and the admitted command is then answered like one whose group does not exist.
  platform::PageCall page_call;
  page_call.main_frame = true;
  page_call.command = "plugin:event|listen";
  page_call.invoke_key = std::string(kKey);
  page_call.window_label = "main";
  page_call.page_url = std::string(kLocalPage);
  std::optional<std::string> got;
  page_call.reply = [&got](bool, std::string body, bool) { got = std::move(body); };
  EXPECT_TRUE(handle_page_call(app_, kKey, std::move(page_call), nullptr));
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, R"("plugin event not found")");
}

TEST_F(PageCallTest, ArgumentsReachTheHandlerOrFailTheCall) {
  std::optional<nlohmann::json> seen;
  // Replaces the fixture's dispatcher to look at the parsed arguments, which are copied out before
  // the request is moved from.
  dispatch_ = [&seen](std::string_view, std::string_view, shell::CommandRequest& request) {
    seen = std::get<nlohmann::json>(request.args);
    shell::CommandRequest taken = std::move(request);
    taken.reply.send({true, "null", false});
    return PluginDispatch::kHandled;
  };
  call("plugin:event|listen", "main", kLocalPage, kKey, R"({"event":"quelt://sync-socket"})");
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->at("event"), "quelt://sync-socket");

  // Key and frame are right here, so text that does not parse is answered with a failure instead
  // of being dropped.
  const auto replies = call("plugin:event|listen", "main", kLocalPage, kKey, "{not json");
  ASSERT_EQ(replies.size(), 1U);
  EXPECT_FALSE(replies.front().ok);
  EXPECT_EQ(replies.front().body, R"("invalid command arguments")");
}

TEST_F(PageCallTest, TheReadersSeeWhatTheArgumentTextSaid) {
  // show is given twice. A parsed JSON object keeps one value for a name, so the repeat can be
  // reported only from notes taken while reading the text.
  const std::string labels =
      R"({"labels":{"show":"S","quit":"Q","show":"again","troubleshooting":"T","compat_on":"C1","compat_off":"C0","display_reset":"R"}})";
  struct Case {
    std::string name;
    std::string args;
    std::string body;
  };
  // 18446744073709551615 is 2^64 - 1, the largest u64, and is accepted. One more is refused, and
  // the message must keep its digits as written.
  const Case cases[] = {
      {"sync_socket_close", R"({"id":18446744073709551616})",
       "invalid args `id` for command `sync_socket_close`: invalid value: integer "
       "18446744073709551616, expected u64"},
      {"sync_socket_close", R"({"id":18446744073709551615})", "null"},
      {"set_tray_labels", labels,
       "invalid args `labels` for command `set_tray_labels`: duplicate field `show`"},
  };
  for (const auto& c : cases) {
    // Read on the calling thread, and read ahead (as large arguments are, on a worker).
    for (const bool ahead : {false, true}) {
      platform::PageCall page_call;
      page_call.main_frame = true;
      page_call.command = c.name;
      page_call.json_args = c.args;
      page_call.invoke_key = std::string(kKey);
      page_call.window_label = "main";
      page_call.webview_label = "main";
      page_call.page_url = std::string(kLocalPage);
      std::optional<shell::CommandReply> got;
      page_call.reply = [&got](bool ok, std::string body, bool raw) {
        got = shell::CommandReply{ok, std::move(body), raw};
      };
      std::optional<ReadArguments> read;
      // Must run before page_call is moved into the call below. When it is skipped, read stays
      // empty and handle_page_call reads the text itself. Both ways must give the same body, so
      // the notes have to travel with arguments read ahead.
      if (ahead) read = read_page_call_arguments(page_call);
      EXPECT_TRUE(handle_page_call(app_, kKey, std::move(page_call), dispatch_, std::move(read)));
      ASSERT_TRUE(got) << c.args;
      EXPECT_EQ(got->body, c.body) << c.args << (ahead ? " (read ahead)" : "");
    }
  }
}

TEST_F(PageCallTest, ArgumentsNestedTooDeeplyAreRefusedBeforeAnyHandler) {
  // The payload is depth arrays, one inside the other: a depth of 2 gives [[]], three levels
  // together with the enclosing object.
  const auto payload = [](std::size_t depth) {
    return R"({"event":"quelt://probe","payload":)" + std::string(depth, '[') +
           std::string(depth, ']') + "}";
  };
  std::size_t handled = 0;
  dispatch_ = [&handled](std::string_view, std::string_view, shell::CommandRequest& request) {
    ++handled;
    shell::CommandRequest taken = std::move(request);
    // Writing the value out walks all its levels, so the deepest accepted payload is shown to be
    // usable by a handler as well as parsed.
    taken.reply.send({true, std::get<nlohmann::json>(taken.args).dump(), false});
    return PluginDispatch::kHandled;
  };
  // Both are over the limit: the first by far, the second by the single level that the enclosing
  // object adds.
  for (std::size_t depth : {std::size_t{100'000}, json::kMaxArgumentDepth}) {
    const auto replies = call("plugin:event|emit", "main", kLocalPage, kKey, payload(depth));
    ASSERT_EQ(replies.size(), 1U) << depth;
    EXPECT_FALSE(replies.front().ok) << depth;
    EXPECT_EQ(replies.front().body, R"("invalid command arguments")") << depth;
  }
  EXPECT_EQ(handled, 0U);
  // The arguments object itself is one level: its payload may nest one level less.
  const auto replies =
      call("plugin:event|emit", "main", kLocalPage, kKey, payload(json::kMaxArgumentDepth - 1));
  ASSERT_EQ(replies.size(), 1U);
  EXPECT_TRUE(replies.front().ok);
  EXPECT_EQ(handled, 1U);
}

// Checks the form, 32 lowercase digits, and that two keys made in a row differ.
TEST(InvokeKey, IsFreshHexadecimalText) {
  const auto first = generate_invoke_key();
  EXPECT_EQ(first.size(), 32U);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(first, generate_invoke_key());
}

}  // namespace
}  // namespace quelt::commands
