#include "navigation/navigation_policy.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <string>

#include "platform/memory/memory_platform.hpp"

namespace quelt::navigation {
namespace {

url::Url parsed(std::string_view text) {
  auto url = url::parse(text);
  EXPECT_TRUE(url.has_value()) << text;
  return *url;
}

struct InternalCase {
  std::string_view url;
  bool internal;
};

const InternalCase kInternalCases[] = {
      // The shell's own schemes, with any host, port or path.
      {"quelt-app://localhost/index.html", true},
      {"quelt-app://localhost:4711/mail/inbox?x#y", true},
      {"about:blank", true},
      {"blob:quelt-app://localhost/5d2c-77", true},
      {"asset://localhost/file", true},
      {"ipc://localhost/cmd", true},
      // Outside pages the application embeds or opens in place.
      {"https://mail.quelt.invalid/inbox", true},
      {"http://mail.quelt.invalid:8080/", true},
      {"https://MAIL.Quelt.INVALID/", true},
      {"https://user:pw@challenges.captcha.invalid/c", true},
      {"https://js.payments.invalid/v3", true},
      {"https://hooks.payments.invalid/", true},
      {"https://api.payments.invalid/", true},
      {"https://checkout.payments.invalid/", true},
      {"https://billing.payments.invalid/", true},
      {"https://pm-redirects.payments.invalid/", true},
      {"https://assets.payments.invalid/", true},
      {"https://telemetry.payments.invalid/", true},
      {"https://m.paynetwork.invalid/", true},
      {"https://queltmailwebapplicationonionservicehostnumberoneaaaaaaaa.onion/", true},
      {"http://queltmailwebapplicationonionservicehostnumbertwoaaaaaaaa.onion/", true},
      // Suffix rules: sub-hosts of the script host and the whole network domain.
      {"https://a.b.js.payments.invalid/", true},
      {"https://anything.paynetwork.invalid/", true},
      {"https://x.checkout.payments.invalid/", false},
      {"https://xjs.payments.invalid/", false},
      {"https://paynetwork.invalid/", false},
      {"https://payments.invalid/", false},
      {"https://mail.quelt.invalid.evil.invalid/", false},
      {"https://evil.invalid/?u=https://mail.quelt.invalid", false},
      // Other schemes on internal hosts, and hosts given as addresses.
      {"wss://mail.quelt.invalid/ws", false},
      {"ftp://mail.quelt.invalid/", false},
      {"https://127.0.0.1/", false},
      {"http://[::1]/", false},
      // The pseudo-hosts of the Windows shell would reach a real loopback server here.
      {"https://quelt-app.localhost/", false},
      {"http://asset.localhost/", false},
      {"http://localhost/", false},
      {"mailto:someone@quelt.invalid", false},
      {"quelt://notification/open?id=1", false},
      {"data:text/html,hi", false},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
};

TEST(NavigationPolicy, ClassifiesInternalUrls) {
  for (const auto& c : kInternalCases) {
    EXPECT_EQ(is_internal_url(parsed(c.url)), c.internal) << c.url;
  }
}

// The web engine applies the rules in order to the address as it writes it (the parser's form):
// a matching "block" stops the load, a later matching "ignore-previous-rules" lets it go again.
// Its expressions are a subset of ECMAScript's, matched without regard to case.
TEST(NavigationPolicy, MainFrameRulesLetThroughExactlyTheInternalUrls) {
  const auto rules = nlohmann::json::parse(main_frame_rules());
  ASSERT_TRUE(rules.is_array());
  ASSERT_FALSE(rules.empty());
  EXPECT_EQ(rules.front()["action"]["type"], "block");
  for (const auto& rule : rules) {
    EXPECT_EQ(rule["trigger"]["resource-type"], nlohmann::json::array({"document"}));
    EXPECT_EQ(rule["trigger"]["load-context"], nlohmann::json::array({"top-frame"}));
  }
  for (const auto& c : kInternalCases) {
    const std::string address = parsed(c.url).href();
    bool blocked = false;
    for (const auto& rule : rules) {
      const std::regex filter(rule["trigger"]["url-filter"].get<std::string>(),
                              std::regex::ECMAScript | std::regex::icase);
      if (std::regex_search(address, filter)) {
        blocked = rule["action"]["type"] == "block";
      }
    }
    EXPECT_EQ(blocked, !c.internal) << address;
  }
}

TEST(NavigationPolicy, WindowsListsAddTheLocalPseudoHosts) {
  const auto& windows = windows_navigation_lists();
  EXPECT_EQ(windows.internal_hosts.size(), 14U);
  EXPECT_EQ(desktop_navigation_lists().internal_hosts.size(), 11U);
  for (auto host : {"https://quelt-app.localhost/", "http://asset.localhost/x", "http://ipc.localhost/"}) {
    EXPECT_TRUE(is_internal_url(parsed(host), windows)) << host;
  }
  EXPECT_TRUE(is_internal_url(parsed("https://mail.quelt.invalid/"), windows));
  EXPECT_FALSE(is_internal_url(parsed("http://localhost/"), windows));
}

TEST(NavigationPolicy, ExternalLinksAreTheFourLinkSchemes) {
  for (auto text : {"http://a.invalid/", "https://a.invalid/", "mailto:a@b.invalid", "quelt://x"}) {
    EXPECT_TRUE(is_external_link(parsed(text))) << text;
  }
  for (auto text : {"ws://a.invalid/", "file:///x", "data:,x", "javascript:x", "about:blank",
                    "ftp://a.invalid/", "quelt-app://localhost/"}) {
    EXPECT_FALSE(is_external_link(parsed(text))) << text;
  }
}

class NavigationHandlers : public ::testing::Test {
 protected:
  platform::memory::MemoryShellHost shell;
};

TEST_F(NavigationHandlers, InternalNavigationProceedsSilently) {
  EXPECT_TRUE(on_navigation(shell, parsed("quelt-app://localhost/settings")));
  EXPECT_TRUE(on_navigation(shell, parsed("https://checkout.payments.invalid:444/pay")));
  EXPECT_TRUE(shell.emitted.empty());
}

TEST_F(NavigationHandlers, OutsideLinkIsRefusedAndReportedWithItsNormalisedText) {
  EXPECT_FALSE(on_navigation(shell, parsed("HTTPS://Example.INVALID:443/a/../b?q=1 2#f")));
  EXPECT_FALSE(on_navigation(shell, parsed("mailto:Someone@quelt.invalid?subject=Hi")));
  EXPECT_FALSE(on_navigation(shell, parsed("quelt://compose?to=x")));
  ASSERT_EQ(shell.emitted.size(), 3U);
  EXPECT_EQ(shell.emitted[0].event, "quelt://link-activated");
  EXPECT_EQ(shell.emitted[0].payload, "\"https://example.invalid/b?q=1%202#f\"");
  EXPECT_EQ(shell.emitted[0].target, "");
  EXPECT_EQ(shell.emitted[1].payload, "\"mailto:Someone@quelt.invalid?subject=Hi\"");
  EXPECT_EQ(shell.emitted[2].payload, "\"quelt://compose?to=x\"");
}

TEST_F(NavigationHandlers, OtherSchemesAreRefusedWithoutAnEvent) {
  for (auto text : {"javascript:alert(1)", "data:text/html,<b>x</b>", "file:///etc/passwd",
                    "ws://mail.quelt.invalid/", "chrome://settings"}) {
    EXPECT_FALSE(on_navigation(shell, parsed(text))) << text;
  }
  EXPECT_TRUE(shell.emitted.empty());
}

TEST_F(NavigationHandlers, FailedEmissionStillRefuses) {
  shell.fail_emit = "no page";
  EXPECT_FALSE(on_navigation(shell, parsed("https://example.invalid/")));
  on_new_window(shell, parsed("https://example.invalid/"));
  EXPECT_TRUE(shell.emitted.empty());
}

TEST_F(NavigationHandlers, NewWindowReportsOnlyExternalLinkSchemes) {
  on_new_window(shell, parsed("quelt-app://localhost/popup"));
  on_new_window(shell, parsed("about:blank"));
  EXPECT_TRUE(shell.emitted.empty());
  on_new_window(shell, parsed("https://example.invalid/page"));
  // The internal-host list plays no part for new windows: an http(s) link is reported.
  on_new_window(shell, parsed("https://mail.quelt.invalid/x"));
  ASSERT_EQ(shell.emitted.size(), 2U);
  EXPECT_EQ(shell.emitted[0].payload, "\"https://example.invalid/page\"");
  EXPECT_EQ(shell.emitted[1].payload, "\"https://mail.quelt.invalid/x\"");
}

TEST_F(NavigationHandlers, InstalledHandlersParseWhatTheWebViewReports) {
  platform::WindowHandlers handlers;
  install_navigation_handlers(handlers, shell);
  ASSERT_TRUE(handlers.on_navigation && handlers.on_new_window);
  EXPECT_TRUE(handlers.on_navigation("quelt-app://localhost/index.html"));
  EXPECT_FALSE(handlers.on_navigation("http://[::1"));
  EXPECT_FALSE(handlers.on_navigation("not a url"));
  EXPECT_TRUE(shell.emitted.empty());
  EXPECT_FALSE(handlers.on_navigation("https://outside.invalid/\xC3\xA9"));
  handlers.on_new_window("https://popup.invalid/");
  handlers.on_new_window("::::");
  ASSERT_EQ(shell.emitted.size(), 2U);
  EXPECT_EQ(shell.emitted[0].payload, "\"https://outside.invalid/%C3%A9\"");
  EXPECT_EQ(shell.emitted[1].payload, "\"https://popup.invalid/\"");
}

}  // namespace
}  // namespace quelt::navigation
