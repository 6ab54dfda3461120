// The four refresh-token rows: arguments first, then the page guard, then the body's own
// checks; secrets answered as JSON strings.

#include <gtest/gtest.h>

#include "commands/command_fixture.hpp"

namespace quelt::commands {
namespace {

using testing::err;
using testing::kRawBytes;
using testing::ok;

// An empty subclass gives these tests their own suite name; answer(), window, webview_window and
// tmp_ come from CommandFixture.
class RefreshTokenRowsTest : public testing::CommandFixture {};

TEST_F(RefreshTokenRowsTest, TokensGoInComeBackAndGo) {
  EXPECT_EQ(answer("device_refresh_token_get", R"({"accountId":"acct-1"})"), ok("null"));
  // The raw string hands over JSON text, so the token set here is t"1 followed by é. The get
  // further down answers with the quote escaped again and é written as itself.
  EXPECT_EQ(answer("device_refresh_token_set", R"({"accountId":"acct-1","value":"t\"1\u00e9"})"),
            ok("null"));
  EXPECT_EQ(answer("device_refresh_token_set", R"({"accountId":"acct_2","value":"t2"})"),
            ok("null"));
  EXPECT_EQ(answer("device_refresh_token_get", R"({"accountId":"acct-1"})"), ok(R"("t\"1é")"));
  EXPECT_EQ(answer("device_refresh_token_remove", R"({"accountId":"acct-1"})"), ok("null"));
  // After a remove the account reads as null, the same answer as before it was set, and acct_2
  // keeps its token.
  EXPECT_EQ(answer("device_refresh_token_get", R"({"accountId":"acct-1"})"), ok("null"));
  EXPECT_EQ(answer("device_refresh_token_get", R"({"accountId":"acct_2"})"), ok(R"("t2")"));
  // clear looks at no argument: extra members and a raw byte body reach it alike.
  EXPECT_EQ(answer("device_refresh_token_clear", R"({"accountId":"x","extra":[1]})"), ok("null"));
  EXPECT_EQ(answer("device_refresh_token_clear", kRawBytes), ok("null"));
  EXPECT_EQ(answer("device_refresh_token_get", R"({"accountId":"acct_2"})"), ok("null"));
}

// Several rows break more than one rule, and the expected text tells which check ran first. In the
// settings window, "bad id" with an empty value gets the window refusal; the same arguments in
// main give invalid account, and only a good account id lets the empty value be reported.
TEST_F(RefreshTokenRowsTest, EachRowFailsAtItsFirstFailingCheck) {
  struct Case {
    const char* window_label;
    bool webview_window;
    const char* name;
    const char* args;
    std::string expected;
  };
  // With {} both keys of the set command are absent, yet the error names accountId, so that key is
  // looked at first.
  const auto missing = [](const std::string& name, const std::string& key) {
    return err("invalid args `" + key + "` for command `" + name + "`: command " + name +
               " missing required key " + key);
  };
  const std::string not_here = err("command not available in this window");
  // The label is compared with its case, so Main is refused like settings. The clear row needs no
  // argument but is still held to the window.
  const std::vector<Case> cases = {
      {"main", false, "device_refresh_token_get", R"({"accountId":"a"})",
       err("command device_refresh_token_get was not called from the web view of a web-view "
           "window")},
      {"settings", true, "device_refresh_token_set", "{}",
       missing("device_refresh_token_set", "accountId")},
      {"settings", true, "device_refresh_token_set", R"({"accountId":"a"})",
       missing("device_refresh_token_set", "value")},
      {"main", true, "device_refresh_token_set", R"({"accountId":5,"value":""})",
       err("invalid args `accountId` for command `device_refresh_token_set`: invalid type: "
           "integer 5, expected a string")},
      {"settings", true, "device_refresh_token_set", R"({"accountId":"bad id","value":""})",
       not_here},
      {"Main", true, "device_refresh_token_get", R"({"accountId":""})", not_here},
      {"settings", true, "device_refresh_token_remove", R"({"accountId":"a.b"})", not_here},
      {"settings", true, "device_refresh_token_clear", "{}", not_here},
      {"main", true, "device_refresh_token_set", R"({"accountId":"bad id","value":""})",
       err("invalid account")},
      {"main", true, "device_refresh_token_get", R"({"accountId":""})", err("invalid account")},
      {"main", true, "device_refresh_token_remove", R"({"accountId":"a.b"})",
       err("invalid account")},
      {"main", true, "device_refresh_token_set", R"({"accountId":"a","value":""})",
       err("invalid auth value")},
  };
  // Each case gets a fresh window, so no label or page address carries over from the one before.
  for (const auto& c : cases) {
    window = std::make_shared<platform::memory::MemoryWindow>(c.window_label);
    webview_window = c.webview_window;
    EXPECT_EQ(answer(c.name, c.args), c.expected) << c.name << " " << c.args;
  }
  // A foreign page in the main window.
  window = std::make_shared<platform::memory::MemoryWindow>("main");
  // The label main is not enough: the page loaded in the window is judged too, with an error text
  // of its own.
  window->url = "https://example.invalid/";
  webview_window = true;
  EXPECT_EQ(answer("device_refresh_token_get", R"({"accountId":"a"})"),
            err("command not available on this page"));
  // Nothing was written by any of these.
  EXPECT_FALSE(std::filesystem::exists(tmp_.path() / "com.queltmail.desk" / "auth_refresh.bin"));
}

}  // namespace
}  // namespace quelt::commands
