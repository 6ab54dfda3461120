/*
 * Checks the pure text helpers behind a notification: cleaning of title and body, the launch URL,
 * the choice of application identity and the toast XML. They work on plain values, so the tests
 * are mostly tables of input and expected output. Cleaning leaves markup alone, and escaping
 * happens when the XML is built.
 */
#include "mail_notification/notification_text.hpp"

#include <gtest/gtest.h>

namespace quelt::mail_notification {
namespace {

// Appends whole copies of the piece, so a character of several bytes is never split.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(SanitizeNotificationText, DropsControlsKeepsLineFeedsAndCountsKeptCharacters) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::string expected;
  };
  // The limit counts characters that are kept, not bytes read. Of 50 tabs and 250 letters all 250
  // letters survive a limit of 256; had the tabs counted, 206 would be left. A four-byte character
  // counts as one, and an invalid byte becomes U+FFFD. The literal before "c" is split because the
  // hex escape would otherwise take in the c.
  const Case cases[] = {
      {repeat("a", 300), 256, repeat("a", 256)},
      {repeat("b", 1100), 1024, repeat("b", 1024)},
      {"line\r\nnext", 256, "line\nnext"},
      {"a\tb\xC2\x85"
       "c",
       256, "abc"},  // tab and U+0085
      {"del\x7F!", 256, "del!"},
      {repeat("\t", 50) + repeat("x", 250), 256, repeat("x", 250)},
      {repeat("\xF0\x9F\x93\xA7", 3), 2, repeat("\xF0\x9F\x93\xA7", 2)},  // one character each
      {"<b>&amp;</b>", 256, "<b>&amp;</b>"},
      {"  padded  ", 256, "  padded  "},
      {"anything", 0, ""},
      {"", 5, ""},
      {"bad\xFFutf8", 256, "bad\xEF\xBF\xBDutf8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitize_notification_text(c.text, c.limit), c.expected) << c.text;
  }
}

TEST(NotificationLaunchUrl, CarriesOnlyAValidEmailId) {
  EXPECT_EQ(notification_launch_url(std::string("abc-1_X")),
            "quelt://notification/open?id=abc-1_X");
  // An unusable id is no error: the result falls back to the URL without a query, and a space is
  // not trimmed away to rescue " abc".
  const std::optional<std::string> bare[] = {std::nullopt,          std::string(),
                                             std::string(129, 'a'), std::string("a b"),
                                             std::string("a.b"),    std::string(" abc")};
  for (const auto& id : bare) {
    EXPECT_EQ(notification_launch_url(id), "quelt://notification/open") << id.value_or("(none)");
  }
  EXPECT_EQ(notification_launch_url(std::string(128, 'z')),
            "quelt://notification/open?id=" + std::string(128, 'z'));
}

TEST(NotificationAppId, BuildFoldersBorrowTheShellIdentity) {
  const std::string id = "com.queltmail.desk";
  struct Case {
    std::optional<std::filesystem::path> executable;
    bool borrowed;
  };
  // The executable's parent must be exactly debug or release, and the folder above it exactly
  // target. So mytarget, Debug and an extra deps level do not match. Backslashes count as
  // separators too, and a missing path keeps the normal identity.
  const Case cases[] = {
      {std::filesystem::path("/src/app/target/release/quelt-mail"), true},
      {std::filesystem::path("/src/app/target/debug/quelt-mail"), true},
      {std::filesystem::path("/src\\target\\release/quelt-mail"), true},
      {std::filesystem::path("/src/mytarget/debug/quelt-mail"), false},
      {std::filesystem::path("/src/target/Debug/quelt-mail"), false},
      {std::filesystem::path("/src/target/debug/deps/quelt-mail"), false},
      {std::filesystem::path("/usr/bin/quelt-mail"), false},
      {std::filesystem::path("quelt-mail"), false},
      {std::nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(notification_app_id(c.executable, id),
              c.borrowed ? std::string(kBuildFolderAppId) : id)
        << c.executable.value_or("(none)");
  }
  EXPECT_EQ(kBuildFolderAppId.size(), 76U);
}

TEST(ToastXml, TheTemplateGetsItsValuesAsTextNeverAsMarkup) {
  // Pins the template's length, so an accidental change to it shows up here.
  EXPECT_EQ(kToastTemplate.size(), 127U);
  EXPECT_EQ(
      build_toast_xml("quelt://notification/open", "", ""),
      R"(<toast activationType="protocol" launch="quelt://notification/open"><visual><binding template="ToastGeneric"><text></text><text></text></binding></visual></toast>)");
  // Text content has &, < and > escaped but keeps a double quote. In the launch attribute, tested
  // below, the quote must become &quot; or it would end the attribute early.
  EXPECT_EQ(
      build_toast_xml("quelt://notification/open?id=a", "<b>Tom & Jerry</b>",
                      "</text><text>injected\"</text>"),
      R"(<toast activationType="protocol" launch="quelt://notification/open?id=a"><visual><binding template="ToastGeneric"><text>&lt;b&gt;Tom &amp; Jerry&lt;/b&gt;</text><text>&lt;/text&gt;&lt;text&gt;injected"&lt;/text&gt;</text></binding></visual></toast>)");
  EXPECT_NE(build_toast_xml("a\" x=\"y", "t", "b").find(R"(launch="a&quot; x=&quot;y")"),
            std::string::npos);
}

}  // namespace
}  // namespace quelt::mail_notification
