/*
 * Checks the built application context against fixed values: the app's identity, its main window,
 * the browser switches, the plugin settings and the pattern that limits which addresses may be
 * opened. Tests that need a context build a fresh one through built(), so none sees another's
 * changes. The values are repeated here as literals, so a changed setting has to be changed in
 * both places. The last test leaves the context aside and checks the version parser on its own.
 */
#include "context/context.hpp"

#include <regex>
#include <string>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "context/identity.hpp"

namespace quelt::context {
namespace {

Context built() {
  auto context = build_app_context({});
  EXPECT_TRUE(context) << context.error().text;
  return std::move(*context);
}

TEST(AppContext, IdentityAndPackage) {
  const auto context = built();
  EXPECT_EQ(context.config.product_name, "Quelt Mail");
  EXPECT_EQ(context.config.version, "1.4.85");
  EXPECT_EQ(context.config.identifier, "com.queltmail.desk");
  EXPECT_EQ(context.config.identifier.size(), 18U);
  EXPECT_EQ(context.package.name, "Quelt Mail");
  EXPECT_EQ(context.package.package_name, "quelt-mail-desktop");
  EXPECT_EQ(context.package.version, (SemanticVersion{1, 4, 85, "", ""}));
  EXPECT_TRUE(context.package.version.pre_release.empty());
  EXPECT_TRUE(context.package.authors.empty());
  EXPECT_TRUE(context.package.description.empty());
  EXPECT_FALSE(context.default_window_icon);
  ASSERT_TRUE(context.config.build.dev_url);
  EXPECT_EQ(context.config.build.dev_url->href(), "http://127.0.0.1:1420/");
  EXPECT_EQ(context.config.build.frontend_dist, "../dist-native");
  EXPECT_EQ(
      context.config.bundle.icons,
      (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                "icons/icon.ico", "icons/icon.icns"}));
  // The number moves with the permission list: permitting or withdrawing a command changes it.
  EXPECT_EQ(context.authority.access().allowed_commands.size(), 117U);
}

TEST(AppContext, TheOneMainWindow) {
  const auto context = built();
  ASSERT_EQ(context.config.windows.size(), 1U);
  const auto& main = context.config.windows.front();
  EXPECT_EQ(main.label, "main");
  EXPECT_FALSE(main.create);  // the setup step creates it
  EXPECT_EQ(main.url, "index.html");
  EXPECT_FALSE(main.use_https_scheme);
  EXPECT_EQ(main.title, "Quelt Mail");
  EXPECT_EQ(main.width, 1280);
  EXPECT_EQ(main.height, 860);
  EXPECT_EQ(main.min_width, 900);
  EXPECT_EQ(main.min_height, 600);
  EXPECT_FALSE(main.max_width);
  EXPECT_TRUE(main.center);
  EXPECT_FALSE(main.x);
  EXPECT_FALSE(main.drag_drop_enabled);
  EXPECT_TRUE(main.visible);
  EXPECT_TRUE(main.focus);
  EXPECT_TRUE(main.resizable);
  EXPECT_TRUE(main.decorations);
  EXPECT_TRUE(main.shadow);
  EXPECT_FALSE(main.zoom_hotkeys_enabled);
  EXPECT_FALSE(main.devtools);
  EXPECT_TRUE(main.allow_link_preview);
  EXPECT_TRUE(main.general_autofill_enabled);
  EXPECT_EQ(main.background_color, (platform::RgbaColor{10, 10, 10, 255}));
  EXPECT_EQ(main.title_bar_style, platform::TitleBarStyle::kVisible);
  EXPECT_EQ(main.scroll_bar_style, platform::ScrollBarStyle::kDefault);
  // The fields above are pinned one by one; this compares the window as a whole with what
  // main_window_config() returns.
  EXPECT_EQ(main, main_window_config());
}

TEST(AppContext, BrowserSwitchesOfTheMainWindow) {
  const auto context = built();
  const auto& args = context.config.windows.front().additional_browser_args;
  ASSERT_TRUE(args);
  EXPECT_EQ(args->size(), 203U);
  EXPECT_TRUE(args->starts_with("--disable-logging --disable-crash-reporter --no-first-run "));
  EXPECT_TRUE(args->ends_with(" --disable-features=CalculateNativeWinOcclusion"));
  // Seven spaces part eight switches. The first three and the last are pinned by their text above,
  // the four between them by this count and the total length.
  EXPECT_EQ(std::count(args->begin(), args->end(), ' '), 7);
}

TEST(AppContext, PluginSettings) {
  const auto context = built();
  const auto& plugins = context.config.plugins;
  ASSERT_EQ(plugins.size(), 3U);
  EXPECT_EQ(plugins.at("deep-link").dump(), R"({"desktop":{"schemes":["quelt"]}})");
  EXPECT_EQ(context.config.deep_link_schemes, std::vector<std::string>{"quelt"});
  // No deep-link entry, or one that is an array instead of an object, gives an empty list rather
  // than an error.
  EXPECT_TRUE(deep_link_schemes({}).empty());
  EXPECT_TRUE(deep_link_schemes({{"deep-link", nlohmann::json::array()}}).empty());

  const auto& updater = plugins.at("updater");
  ASSERT_EQ(updater.size(), 2U);
  ASSERT_EQ(updater.at("endpoints").size(), 1U);
  const auto endpoint = updater.at("endpoints")[0].get<std::string>();
  EXPECT_TRUE(endpoint.starts_with("https://"));
  EXPECT_TRUE(endpoint.ends_with("/releases/latest/download/latest_v2.json"));

  // The update key's form: base64 of a two-line file, two lines of 56 characters.
  const auto key = updater.at("pubkey").get<std::string>();
  ASSERT_EQ(key.size(), 152U);
  // Four characters decode to three bytes, so 152 give 114: two lines of 56 and their newlines, at
  // offsets 56 and 113. The two extra bytes are spare room.
  std::string decoded(114 + 2, '\0');
  const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                                     reinterpret_cast<const unsigned char*>(key.data()),
                                     static_cast<int>(key.size()));
  // EVP_DecodeBlock counts padding as decoded bytes, so a padded key of this size would return 114
  // as well; the newline expected at offset 113 is what rules padding out.
  ASSERT_EQ(length, 114);  // no padding in 152 characters of 114 bytes
  decoded.resize(114);
  EXPECT_EQ(decoded[56], '\n');
  EXPECT_EQ(decoded[113], '\n');

  EXPECT_EQ(plugins.at("shell").at("open").get<std::string>(), kShellOpenScope);
  EXPECT_EQ(kShellOpenScope.size(), 112U);
}

TEST(AppContext, OpenScopePattern) {
  // The tests use regex_search, which takes a match anywhere in the target, so the pattern has to
  // carry its own anchors.
  const std::regex scope{std::string(kShellOpenScope)};
  struct Case {
    std::string_view target;
    bool admitted;
  };
  const Case cases[] = {
      {"mailto:ab", true},
      {"mailto:a", false},
      {"https://ab", true},
      {"http://x1.quelt.invalid/path", true},
      {"http://a", false},
      {"https://-bad.invalid", false},
      {"tel:12", true},
      {"quelt-mail://provision?label=x", true},
      {"ms-settings:notifications", true},
      {"x-apple.systempreferences:com.apple.preference", true},
      {"x-applexsystempreferences:com", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://files.invalid", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(std::regex_search(std::string(c.target), scope), c.admitted) << c.target;
  }
}

TEST(SemanticVersion, ParsesStrictly) {
  auto full = SemanticVersion::parse("2.0.0-rc.1+build.5");
  ASSERT_TRUE(full);
  EXPECT_EQ(*full, (SemanticVersion{2, 0, 0, "rc.1", "build.5"}));
  // The rules broken here are exactly three numbers, no leading zero, no v in front, nothing empty
  // after - or +, and no empty identifier between dots. 1.4.85-01 is refused because a numeric
  // pre-release identifier may not start with a zero.
  for (std::string_view bad : {"", "1", "1.4", "1.4.85.0", "01.4.85", "1.4.x", "1.4.85-", "1.4.85+",
                               "1.4.85-01", "1..85", "v1.4.85", "1.4.85-a..b"}) {
    EXPECT_FALSE(SemanticVersion::parse(bad)) << bad;
  }
}

}  // namespace
}  // namespace quelt::context
