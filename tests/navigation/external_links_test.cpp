#include "navigation/external_links.hpp"

#include <gtest/gtest.h>

#include "platform/memory/system_opener_memory.hpp"

namespace quelt::navigation {
namespace {

struct Case {
  std::string_view text;
  std::string_view error;  // empty: opened
};

TEST(OpenExternalUrl, ChecksRunInOrderAndOnlyAcceptedLinksAreOpened) {
  using namespace std::string_view_literals;
  const Case cases[] = {
      {"https://example.invalid/page", ""},
      {"mailto:", ""},
      {"mailto:someone@quelt.invalid?subject=Hi%20there", ""},
      {"HTTP://Example.INVALID/%7Euser/./x", ""},
      // White space and control characters anywhere, before any parsing.
      {" https://example.invalid/", "url contains invalid characters"},
      {"https://example.invalid/ ", "url contains invalid characters"},
      {"https://example.invalid/a\tb", "url contains invalid characters"},
      {"https://example.invalid/\x7F", "url contains invalid characters"},
      {"https://example.invalid/\xC2\x85", "url contains invalid characters"},      // U+0085
      {"https://example.invalid/\xC2\xA0", "url contains invalid characters"},      // U+00A0
      {"https://example.invalid/\xE2\x80\x8A", "url contains invalid characters"},  // U+200A
      {"https://example.invalid/\xE3\x80\x80", "url contains invalid characters"},  // U+3000
      {"https://example.invalid/\xFF", "url contains invalid characters"},
      {"javascript:\x00x"sv, "url contains invalid characters"},
      // Text that is no URL.
      {"https://", "invalid url"},
      {"http://", "invalid url"},
      {"example.invalid/page", "invalid url"},
      {"https://exa%mple.invalid/", "invalid url"},
      // Schemes.
      {"quelt://notification/open?id=1", "scheme not allowed"},
      {"file:///etc/passwd", "scheme not allowed"},
      {"javascript:alert(1)", "scheme not allowed"},
      {"ftp://example.invalid/", "scheme not allowed"},
      {"data:text/html,x", "scheme not allowed"},
      // The parser supplies the missing slashes: an ordinary https link with a host.
      {"https:example.invalid", ""},
  };
  for (const auto& c : cases) {
    platform::memory::MemorySystemOpener opener;
    auto status = open_external_url(opener, c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(status.has_value()) << c.text << ": " << status.error().text;
      EXPECT_EQ(opener.opened_urls(), std::vector<std::string>{std::string(c.text)}) << c.text;
    } else {
      ASSERT_FALSE(status.has_value()) << c.text;
      EXPECT_EQ(status.error().text, c.error) << c.text;
      EXPECT_TRUE(opener.opened_urls().empty()) << c.text;
    }
  }
}

TEST(OpenExternalUrl, HandsOverTheTextAsReceivedNotTheNormalisedForm) {
  platform::memory::MemorySystemOpener opener;
  ASSERT_TRUE(open_external_url(opener, "HTTPS://Mail.Example.INVALID:443/a/../%7e?q=%41#Frag"));
  EXPECT_EQ(opener.opened_urls(),
            std::vector<std::string>{"HTTPS://Mail.Example.INVALID:443/a/../%7e?q=%41#Frag"});
}

TEST(OpenExternalUrl, TheHandlersFailureTextIsTheAnswer) {
  platform::memory::MemorySystemOpener opener;
  opener.fail_with("Failed to find default application for content type ‘x-scheme-handler/mailto’");
  auto status = open_external_url(opener, "mailto:a@quelt.invalid");
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().text,
            "Failed to find default application for content type ‘x-scheme-handler/mailto’");
  EXPECT_EQ(opener.opened_urls().size(), 1U);
}

}  // namespace
}  // namespace quelt::navigation
