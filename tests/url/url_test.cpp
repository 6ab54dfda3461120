// What the program relies on beyond the web-platform-tests data: failure texts, host kinds,
// port and component accessors, and input that is not UTF-8.

#include "url/url.hpp"

#include <gtest/gtest.h>

namespace quelt::url {
namespace {

struct FailureCase {
  std::string_view input;
  std::string_view text;
};

TEST(UrlParse, FailuresCarryTheirFaultsDescription) {
  const FailureCase cases[] = {
      {"/relative/path", "relative URL without a base"},
      {"", "relative URL without a base"},
      {"https://", "empty host"},
      {"https://user@/", "empty host"},
      {"https://mail.quelt.invalid:65536/", "invalid port number"},
      {"https://mail.quelt.invalid:12a/", "invalid port number"},
      {"wss://mail.quelt.invalid:99999999999999999999/", "invalid port number"},
      {"https://[::1/", "invalid IPv6 address"},
      {"https://[1:2:3:4:5:6:7:8:9]/", "invalid IPv6 address"},
      {"https://256.0.0.1/", "invalid IPv4 address"},
      {"https://1.2.3.4.5/", "invalid IPv4 address"},
      {"https://0x100000000/", "invalid IPv4 address"},
      {"https://exa mple.invalid/", "invalid domain character"},
      {"https://exa%25mple.invalid/", "invalid domain character"},
      {"foo://a<b/", "invalid domain character"},
      {"https://xn--a.invalid/", "invalid international domain name"},
      {"https://\xEF\xBF\xBD.invalid/", "invalid international domain name"},
  };
  for (const auto& c : cases) {
    auto url = parse(c.input);
    ASSERT_FALSE(url.has_value()) << c.input << " parsed as " << url->href();
    EXPECT_EQ(url.error().text, c.text) << c.input;
  }
  auto base = parse("mailto:someone@quelt.invalid");
  ASSERT_TRUE(base.has_value());
  auto relative = parse("other", &*base);
  ASSERT_FALSE(relative.has_value());
  EXPECT_EQ(relative.error().text, "relative URL with an opaque-path base");
}

struct HostCase {
  std::string_view input;
  HostKind kind;
  std::string_view hostname;
};

TEST(UrlParse, HostKinds) {
  const HostCase cases[] = {
      {"https://Mail.Quelt.INVALID./x", HostKind::kDomain, "mail.quelt.invalid."},
      {"https://b\xC3\xBC"
       "cher.invalid/",
       HostKind::kDomain, "xn--bcher-kva.invalid"},
      {"https://\xE2\x98\x83.invalid/", HostKind::kDomain, "xn--n3h.invalid"},
      {"https://fa\xC3\x9F.invalid/", HostKind::kDomain, "xn--fa-hia.invalid"},
      {"http://0x7f.1/", HostKind::kIpv4, "127.0.0.1"},
      {"http://[0:0::FFFF:1.2.3.4]/", HostKind::kIpv6, "[::ffff:102:304]"},
      {"foo://Host%41/", HostKind::kOpaque, "Host%41"},
      {"file:///etc/hosts", HostKind::kEmpty, ""},
      {"file://localhost/etc/hosts", HostKind::kEmpty, ""},
      {"foo:///x", HostKind::kEmpty, ""},
      {"mailto:a@quelt.invalid", HostKind::kNone, ""},
      {"foo:/x", HostKind::kNone, ""},
  };
  for (const auto& c : cases) {
    auto url = parse(c.input);
    ASSERT_TRUE(url.has_value()) << c.input << ": " << url.error().text;
    EXPECT_EQ(url->host_kind(), c.kind) << c.input;
    EXPECT_EQ(url->hostname(), c.hostname) << c.input;
    EXPECT_EQ(url->has_host(), c.kind != HostKind::kNone) << c.input;
  }
}

// International domain names as browsers treat them: UTS #46 without the hyphen, STD3 and DNS
// length rules, with the joiner and Bidi rules.
TEST(UrlParse, InternationalHostsAsBrowsersTreatThem) {
  const HostCase accepted[] = {
      {"http://\xC3\xA4&b/", HostKind::kDomain, "xn--&b-uia"},
      {"https://-\xC3\xA4-.invalid/", HostKind::kDomain, "xn-----via.invalid"},
      {"https://\xC3\x9F$.invalid/", HostKind::kDomain, "xn--$-pfa.invalid"},
      {"https://\xCF\x82!.invalid/", HostKind::kDomain, "xn--!-xmb.invalid"},
      // A joiner after a virama is allowed.
      {"https://\xE0\xA4\x95\xE0\xA5\x8D\xE2\x80\x8D\xE0\xA4\xB7.invalid/", HostKind::kDomain,
       "xn--11b2ezcw70k.invalid"},
      // Full stops that map to "." separate labels.
      {"https://\xC3\xA4\xE3\x80\x82"
       "b\xEF\xBC\x8E\xEF\xBD\xA1"
       "c/",
       HostKind::kDomain, "xn--4ca.b..c"},
      {"https://XN--ZCA.invalid/", HostKind::kDomain, "xn--zca.invalid"},
      {"https://\xC3\xA4%41.invalid/", HostKind::kDomain, "xn--a-zfa.invalid"},
      // Right-to-left text: plain letter-digit-hyphen labels may stand beside it.
      {"https://1.\xD9\x8A/", HostKind::kDomain, "1.xn--mhb"},
      {"https://a-.\xD9\x8A/", HostKind::kDomain, "a-.xn--mhb"},
      {"https://\xD9\x8A.a1/", HostKind::kDomain, "xn--mhb.a1"},
  };
  for (const auto& c : accepted) {
    auto url = parse(c.input);
    ASSERT_TRUE(url.has_value()) << c.input << ": " << url.error().text;
    EXPECT_EQ(url->host_kind(), c.kind) << c.input;
    EXPECT_EQ(url->hostname(), c.hostname) << c.input;
  }
  const FailureCase refused[] = {
      {"https://a\xE2\x80\x8D"
       "b.invalid/",
       "invalid international domain name"},
      {"https://\xD9\x8A"
       "a/",
       "invalid international domain name"},
      {"https://\xD9\x8A.1a/", "invalid international domain name"},
      {"https://\xC3\xA4-.\xD9\x8A/", "invalid international domain name"},
      {"https://xn--xn--a--gua.invalid/", "invalid international domain name"},
      {"https://xn--/", "invalid international domain name"},
      {"https://xn--ls8h=.invalid/", "invalid international domain name"},
      {"https://\xC2\xAD/", "empty host"},
      {"https://a\xEF\xBC\x8F"
       "b/",
       "invalid domain character"},
      {"https://\xC3\xA4<b/", "invalid domain character"},
  };
  for (const auto& c : refused) {
    auto url = parse(c.input);
    ASSERT_FALSE(url.has_value()) << c.input << " parsed as " << url->href();
    EXPECT_EQ(url.error().text, c.text) << c.input;
  }
}

// Long names are converted a piece at a time; the result must not show where pieces end.
TEST(UrlParse, LongInternationalHostsConvertAsOneName) {
  std::string unicode = "https://";
  std::string ascii;
  for (int i = 0; i < 700; ++i) {
    unicode += i % 2 == 0 ? "\xC3\xA4." : "\xC3\xA4\xE3\x80\x82";
    ascii += "xn--4ca.";
  }
  auto url = parse(unicode + "z/");
  ASSERT_TRUE(url.has_value()) << url.error().text;
  EXPECT_EQ(url->hostname(), ascii + "z");

  // Right-to-left text far behind a label that breaks the Bidi rule still refuses it, and a
  // label that starts with a digit far behind right-to-left text is refused too.
  std::string filler;
  for (int i = 0; i < 800; ++i) filler += "a.";
  EXPECT_FALSE(parse("https://\xC3\xA4-." + filler + "\xD9\x8A/").has_value());
  EXPECT_FALSE(parse("https://\xD9\x8A." + filler + "1a/").has_value());
  EXPECT_TRUE(parse("https://1a." + filler + "\xD9\x8A/").has_value());

  // Labels longer than 63 are fine; ICU converts at most 1000 code points of one label to
  // Punycode, as in browsers built on it.
  std::string label;
  for (int i = 0; i < 1000; ++i) label += "\xC3\xA4";
  EXPECT_TRUE(parse("https://" + label + ".invalid/").has_value());
  EXPECT_EQ(parse("https://" + label + "\xC3\xA4.invalid/").error().text,
            "invalid international domain name");
}

TEST(UrlParse, PathsEncodeCaretAndOpaquePathsDropSpacesBeforeQueryOrFragment) {
  auto url = parse("https://h.invalid/a^b?c^#d^");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->pathname(), "/a%5Eb");
  EXPECT_EQ(url->href(), "https://h.invalid/a%5Eb?c^#d^");
  EXPECT_EQ(parse("quelt:a  ?q")->href(), "quelt:a?q");
  EXPECT_EQ(parse("quelt:a  #f")->pathname(), "a");
  EXPECT_EQ(parse("quelt:a  b#f")->pathname(), "a  b");
}

TEST(UrlParse, PortsAndDefaults) {
  auto explicit_default = parse("wss://mail.quelt.invalid:443/ws");
  ASSERT_TRUE(explicit_default.has_value());
  EXPECT_FALSE(explicit_default->port().has_value());
  EXPECT_EQ(explicit_default->port_or_default(), 443);
  EXPECT_EQ(explicit_default->href(), "wss://mail.quelt.invalid/ws");

  auto other = parse("https://mail.quelt.invalid:08443/");
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->port(), 8443);
  EXPECT_EQ(other->host(), "mail.quelt.invalid:8443");
  EXPECT_EQ(other->origin(), "https://mail.quelt.invalid:8443");

  EXPECT_EQ(parse("ftp://h/")->port_or_default(), 21);
  EXPECT_EQ(parse("http://h:80/")->port_or_default(), 80);
  EXPECT_FALSE(parse("file:///x")->port_or_default().has_value());
  EXPECT_FALSE(parse("quelt-app://localhost/")->port_or_default().has_value());
}

TEST(UrlParse, AbsentAndEmptyQueryAndFragmentDiffer) {
  auto none = parse("https://h.invalid/p");
  auto empty = parse("https://h.invalid/p?#");
  ASSERT_TRUE(none && empty);
  EXPECT_FALSE(none->query().has_value());
  EXPECT_FALSE(none->fragment().has_value());
  EXPECT_EQ(empty->query(), "");
  EXPECT_EQ(empty->fragment(), "");
  EXPECT_EQ(empty->search(), "");
  EXPECT_EQ(empty->hash(), "");
  EXPECT_EQ(empty->href(), "https://h.invalid/p?#");
}

TEST(UrlParse, ComponentsOfAFullUrl) {
  auto url = parse("HTTPS://us%65r:p@ss@Mail.Quelt.Invalid:8443/a/./b/../c d?x=1 2&y='#frag ment");
  ASSERT_TRUE(url.has_value()) << url.error().text;
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_TRUE(url->is_special());
  EXPECT_EQ(url->username(), "us%65r");
  EXPECT_EQ(url->password(), "p%40ss");
  EXPECT_EQ(url->pathname(), "/a/c%20d");
  EXPECT_EQ(url->query(), "x=1%202&y=%27");
  EXPECT_EQ(url->fragment(), "frag%20ment");
  EXPECT_FALSE(url->has_opaque_path());
  EXPECT_EQ(url->href(),
            "https://us%65r:p%40ss@mail.quelt.invalid:8443/a/c%20d?x=1%202&y=%27#frag%20ment");
  EXPECT_EQ(url->origin(), "https://mail.quelt.invalid:8443");
}

TEST(UrlParse, RelativeReferencesResolveAgainstTheBase) {
  auto base = parse("https://mail.quelt.invalid/api/v1/items?q#f");
  ASSERT_TRUE(base.has_value());
  EXPECT_EQ(parse("../v2/x", &*base)->href(), "https://mail.quelt.invalid/api/v2/x");
  EXPECT_EQ(parse("?other", &*base)->href(), "https://mail.quelt.invalid/api/v1/items?other");
  EXPECT_EQ(parse("//other.invalid/p", &*base)->href(), "https://other.invalid/p");
  EXPECT_EQ(parse("#g", &*base)->href(), "https://mail.quelt.invalid/api/v1/items?q#g");
  EXPECT_EQ(parse("", &*base)->href(), "https://mail.quelt.invalid/api/v1/items?q");
}

TEST(UrlParse, OriginsOfOtherSchemes) {
  EXPECT_EQ(parse("blob:https://mail.quelt.invalid/5f0c")->origin(), "https://mail.quelt.invalid");
  EXPECT_EQ(parse("blob:quelt-app://localhost/5f0c")->origin(), "null");
  EXPECT_EQ(parse("quelt-app://localhost/index.html")->origin(), "null");
  EXPECT_EQ(parse("file:///tmp/x")->origin(), "null");
  EXPECT_EQ(parse("data:,x")->origin(), "null");
}

TEST(UrlParse, BytesThatAreNotUtf8ReadAsReplacementCharacters) {
  constexpr char kInput[] = "https://h.invalid/\xFF\xC3?\x80#\xE2\x82";
  auto url = parse(std::string_view(kInput, sizeof kInput - 1));
  ASSERT_TRUE(url.has_value()) << url.error().text;
  EXPECT_EQ(url->pathname(), "/%EF%BF%BD%EF%BF%BD");
  EXPECT_EQ(url->query(), "%EF%BF%BD");
  EXPECT_EQ(url->fragment(), "%EF%BF%BD");
  // A NUL byte inside is an ordinary code point: percent-encoded in a path, refused in a host.
  EXPECT_EQ(parse(std::string_view("https://h.invalid/a\0b", 21))->pathname(), "/a%00b");
  EXPECT_FALSE(parse(std::string_view("https://h\0.invalid/", 19)).has_value());
}

TEST(UrlParse, LongDigitRunsDoNotOverflow) {
  const std::string zeros(5000, '0');
  auto padded_port = parse("https://h.invalid:" + zeros + "8443/");
  ASSERT_TRUE(padded_port.has_value());
  EXPECT_EQ(padded_port->port(), 8443);
  EXPECT_FALSE(parse("https://1" + zeros + "/").has_value());
  EXPECT_FALSE(parse("https://0x1" + zeros + "/").has_value());
  auto octal = parse("https://0" + zeros + "177.1/");
  ASSERT_TRUE(octal.has_value());
  EXPECT_EQ(octal->hostname(), "127.0.0.1");
}

}  // namespace
}  // namespace quelt::url
