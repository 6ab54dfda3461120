/*
 * Pins down which callers may run which plugin commands, first against the built-in tables and
 * then against small hand-made ones. The first two tests share one authority that is built on
 * first use and then read through const references; the denial and custom-grant tests build their
 * own, so their changes cannot leak. A lookup takes a command key, a window label, a webview label
 * and a caller origin, and yields a list of grants or nothing. The last test covers the step
 * before that: turning a page URL into the local or remote origin that lookups compare.
 */
#include "context/command_authority.hpp"

#include <map>
#include <string>

#include <gtest/gtest.h>

namespace quelt::context {
namespace {

using Kind = context::CallerOrigin::Kind;

const context::CallerOrigin kLocal{Kind::kLocal, {}};
const context::CallerOrigin kRemote{Kind::kRemote, "https://mail.quelt.invalid/"};

const CommandAuthority& authority() {
  // A function-local static is initialised once, on the first call, and lives until the program
  // ends, so tests can hold references into it. The check inside is an EXPECT because a fatal
  // ASSERT does a plain return, which does not compile in a lambda that returns a value.
  static const CommandAuthority built = [] {
    auto result = build_command_authority();
    EXPECT_TRUE(result) << result.error().text;
    return std::move(*result);
  }();
  return built;
}

TEST(CommandAuthority, TablesHoldTheirCounts) {
  const auto& access = authority().access();
  std::size_t grants = 0;
  std::map<std::string, std::size_t> per_group;
  for (const auto& [key, list] : access.allowed_commands) {
    // Checked first because the substr below skips exactly the seven characters of "plugin:". For
    // "plugin:event|listen" the bar is at index 12, so 12 - 7 = 5 characters are taken and the
    // group is "event".
    ASSERT_TRUE(key.starts_with("plugin:")) << key;
    const std::string group = key.substr(7, key.find('|') - 7);
    ++per_group[group];
    const std::size_t expected = group == "event" || group == "menu" || group == "tray" ? 2 : 1;
    EXPECT_EQ(list.size(), expected) << key;
    for (const auto& grant : list) {
      EXPECT_EQ(grant.context.kind, Kind::kLocal);
      // Fatal on a wrong size, since front() on an empty vector is undefined.
      ASSERT_EQ(grant.window_patterns.size(), 1U);
      EXPECT_EQ(grant.window_patterns.front().text(), "main");
      EXPECT_TRUE(grant.webview_patterns.empty());
      EXPECT_FALSE(grant.scope_id);
    }
    grants += list.size();
  }
  EXPECT_EQ(access.allowed_commands.size(), 117U);
  // Each of the 117 keys has one grant, and the 4 event, 22 menu and 12 tray keys have a second:
  // 117 + 38 = 155.
  EXPECT_EQ(grants, 155U);

  std::size_t permissions = 0;
  for (const auto& [row, manifest] : authority().access_control_table()) {
    permissions += manifest.permissions.size();
  }
  EXPECT_EQ(permissions, 424U);

  const std::map<std::string, std::size_t> expected_groups = {
      {"app", 8},           {"clipboard-manager", 1},
      {"deep-link", 1},     {"event", 4},
      {"image", 5},         {"menu", 22},
      {"notification", 17}, {"path", 8},
      {"process", 1},       {"resources", 1},
      {"shell", 1},         {"tray", 12},
      {"updater", 4},       {"webview", 4},
      {"window", 28},
  };
  // Comparing whole maps also fails on a missing or an unexpected group, such as dialog, which has
  // no grant here.
  EXPECT_EQ(per_group, expected_groups);
  EXPECT_TRUE(access.denied_commands.empty());
  EXPECT_TRUE(access.command_scopes.empty());
  EXPECT_TRUE(access.global_scopes.empty());
  EXPECT_FALSE(authority().has_app_manifest());
}

TEST(CommandAuthority, ResolvesOnlyGrantedKeysFromLocalPagesOfMain) {
  struct Case {
    std::string_view name;
    std::string_view window;
    const context::CallerOrigin* origin;
    std::size_t grants;  // 0: nothing
  };
  // The refused event rows each change one thing in the accepted "plugin:event|listen" call: the
  // window label, the origin, the letter case or the command part. Other refused rows name
  // commands without a grant, such as set_theme beside the granted theme.
  const Case cases[] = {
      {"plugin:event|listen", "main", &kLocal, 2},
      {"plugin:event|unlisten", "main", &kLocal, 2},
      {"plugin:window|theme", "main", &kLocal, 1},
      {"plugin:window|set_theme", "main", &kLocal, 0},
      {"plugin:process|restart", "main", &kLocal, 1},
      {"plugin:process|exit", "main", &kLocal, 0},
      {"plugin:clipboard-manager|write_text", "main", &kLocal, 1},
      {"plugin:clipboard-manager|read_text", "main", &kLocal, 0},
      {"plugin:dialog|message", "main", &kLocal, 0},
      {"plugin:window-state|filename", "main", &kLocal, 0},
      {"plugin:webview|print", "main", &kLocal, 0},
      {"plugin:updater|download_and_install", "main", &kLocal, 1},
      {"plugin:shell|open", "main", &kLocal, 1},
      {"plugin:resources|close", "main", &kLocal, 1},
      {"plugin:notification|notify", "main", &kLocal, 1},
      {"plugin:event|listen", "Main", &kLocal, 0},
      {"plugin:event|listen", "settings", &kLocal, 0},
      {"plugin:event|listen", "main", &kRemote, 0},
      {"plugin:Event|listen", "main", &kLocal, 0},
      {"plugin:event|Listen", "main", &kLocal, 0},
      {"Plugin:event|listen", "main", &kLocal, 0},
      {"plugin:event", "main", &kLocal, 0},
      {"frontend_ready", "main", &kLocal, 0},
  };
  for (const auto& c : cases) {
    // One label serves as both window and webview. The built-in grants carry no webview patterns,
    // so the window label decides.
    auto grants = authority().resolve_command_access(c.name, c.window, c.window, *c.origin);
    EXPECT_EQ(grants ? grants->size() : 0U, c.grants) << c.name << " from " << c.window;
  }
}

TEST(CommandAuthority, AMatchingDeniedGrantWinsOverAllowedOnes) {
  auto table = build_access_control_table();
  // Resolve before the table is moved into the authority below, because the references are looked
  // up in its rows. The default set covers all four event commands and the second reference denies
  // one of them, which leaves emit both allowed and denied.
  auto access = resolve_access(table, {"core:event:default", "core:event:deny-emit"}, "main");
  ASSERT_TRUE(access);
  ASSERT_TRUE(access->denied_commands.contains("plugin:event|emit"));
  const CommandAuthority with_denial(std::move(table), std::move(*access));

  // The denial applies whatever the labels, as long as its context matches the caller.
  EXPECT_FALSE(with_denial.resolve_command_access("plugin:event|emit", "main", "main", kLocal));
  EXPECT_FALSE(with_denial.resolve_command_access("plugin:event|emit", "other", "x", kLocal));
  // A denial covers its own key alone, so listen keeps the grant from the default set.
  EXPECT_TRUE(with_denial.resolve_command_access("plugin:event|listen", "main", "main", kLocal));
}

TEST(CommandAuthority, WebViewPatternsAndRemoteContextsAdmitTheirOwnCallers) {
  ResolvedAccess access;
  context::CommandGrant by_webview;
  by_webview.webview_patterns.push_back(*LabelPattern::compile("panel-*"));
  access.allowed_commands["plugin:a|b"].push_back(std::move(by_webview));

  context::CommandGrant remote;
  remote.context.kind = Kind::kRemote;
  remote.context.remote_urls = *LabelPattern::compile("https://mail.quelt.invalid/*");
  remote.window_patterns.push_back(*LabelPattern::compile("main"));
  access.allowed_commands["plugin:a|c"].push_back(std::move(remote));
  // The permission table can stay empty because these lookups are answered from the resolved
  // access.
  const CommandAuthority custom({}, std::move(access));

  EXPECT_TRUE(custom.resolve_command_access("plugin:a|b", "any", "panel-1", kLocal));
  // The labels are not interchangeable: "panel-1" fits the webview pattern but is passed here as
  // the window label.
  EXPECT_FALSE(custom.resolve_command_access("plugin:a|b", "panel-1", "main", kLocal));
  EXPECT_TRUE(custom.resolve_command_access("plugin:a|c", "main", "main", kRemote));
  EXPECT_FALSE(custom.resolve_command_access("plugin:a|c", "main", "main", kLocal));
  EXPECT_FALSE(custom.resolve_command_access("plugin:a|c", "main", "main",
                                             {Kind::kRemote, "https://elsewhere.invalid/"}));
}

TEST(CallerOrigin, OnlyTheApplicationsOwnContentIsLocal) {
  struct Case {
    std::string_view url;
    bool development;
    Kind kind;
  };
  const Case cases[] = {
      {"quelt-app://localhost", false, Kind::kLocal},
      {"quelt-app://localhost/", false, Kind::kLocal},
      {"quelt-app://localhost/index.html?x=1#top", false, Kind::kLocal},
      {"quelt-app://localhost?x", false, Kind::kLocal},
      {"quelt-app://localhost.evil.invalid/", false, Kind::kRemote},
      {"quelt-app://localhost@evil.invalid/", false, Kind::kRemote},
      {"quelt-app://localhost:8080/", false, Kind::kRemote},
      {"quelt-app://other/", false, Kind::kRemote},
      {"http://quelt-app.localhost/", false, Kind::kRemote},
      {"https://quelt-app.localhost/", false, Kind::kRemote},
      {"http://127.0.0.1:1420/", false, Kind::kRemote},
      {"http://127.0.0.1:1420/", true, Kind::kLocal},
      {"http://127.0.0.1:1420/index.html", true, Kind::kLocal},
      {"http://127.0.0.1:14200/", true, Kind::kRemote},
      {"https://mail.quelt.invalid/", true, Kind::kRemote},
      {"", false, Kind::kRemote},
      {"about:blank", false, Kind::kRemote},
  };
  for (const auto& c : cases) {
    const auto origin = classify_caller(c.url, c.development);
    EXPECT_EQ(origin.kind, c.kind) << c.url;
    // A remote origin must keep its URL unchanged, since remote grants match their URL patterns
    // against it.
    if (origin.kind == Kind::kRemote) {
      EXPECT_EQ(origin.url, c.url);
    }
  }
}

}  // namespace
}  // namespace quelt::context
