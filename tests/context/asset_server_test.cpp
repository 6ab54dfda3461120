/*
 * Follows a request for a page or file of the app from its URL to the answer: the origin is
 * checked, the path is decoded and turned into a key, fallbacks are tried in turn, and an HTML
 * page gets its nonces and its policy. The tests run on a small packed set from PackedFixture,
 * which one of them damages before building a provider on it. Nonces come from a counter, so pages
 * and policies can be compared as exact text. When even the entry page cannot be had, resolving
 * gives an error, which the protocol layer answers with a 500.
 */
#include "context/asset_server.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "context/security.hpp"
#include "packed_fixture.hpp"

namespace quelt::context {
namespace {

using testing::text;

// Counts up from 1, so every nonce in a test is known and distinct.
NonceSource counting_nonces() {
  // Each call returns a counter of its own, so numbering starts again at 1 for each request that
  // is given a new one.
  return [next = std::uint64_t{0}]() mutable { return ++next; };
}

const std::string kEntryPage = "entry page";

class AssetServerTest : public ::testing::Test {
 protected:
  AssetServerTest() : provider_(fixture_.view()), security_(build_security_settings()) {}

  Result<ResolvedAsset> resolve(std::string_view path) {
    return resolve_asset_request(provider_, security_, path, counting_nonces());
  }

  // Members are built in this order and destroyed in reverse. The provider is made from
  // fixture_.view(), so fixture_ has to stay first.
  testing::PackedFixture fixture_;
  EmbeddedAssetProvider provider_;
  SecuritySettings security_;
};

TEST_F(AssetServerTest, PathsResolveWithTheirFallbacks) {
  struct Case {
    std::string_view path;
    std::string_view contains;  // a text of the file that must be served
    std::string_view type;
  };
  // Percent escapes are decoded before the lookup, and just once: na%25me.txt asks for the file
  // na%me.txt. Names whose extension is missing or not known, such as LICENSE and
  // manifest.webmanifest, are sent as text/html.
  const Case cases[] = {
      {"", kEntryPage, "text/html"},
      {"/", kEntryPage, "text/html"},
      {"/index.html", kEntryPage, "text/html"},
      {"/settings", kEntryPage, "text/html"},           // no /settings, .html, /index.html
      {"/assets/missing.js", kEntryPage, "text/html"},  // sniffed as the HTML it is
      {"/help", "help page", "text/html"},              // /help.html
      {"/docs", "docs index", "text/html"},             // /docs/index.html
      {"/docs/", "docs index", "text/html"},
      {"/index%2Ehtml", kEntryPage, "text/html"},
      {"/assets//x.js", "console.log", "text/javascript"},
      {"/assets/./x.js", "console.log", "text/javascript"},
      {"\\assets\\x.js", "console.log", "text/javascript"},
      {"/assets/../assets/x.js", kEntryPage, "text/html"},  // ".." is a component, not a step up
      {"/app.mjs", "export const app", "text/javascript"},
      {"/style.css", "color: red", "text/css"},
      {"/data.json", "\"ok\"", "application/json"},
      {"/manifest.webmanifest", "Quelt Mail", "text/html"},
      {"/image.svg", "<svg", "image/svg+xml"},
      {"/LICENSE", "without extension", "text/html"},
      {"/.well-known/security.txt", "Contact:", "text/plain"},
      {"/sub%20dir/na%25me.txt", "odd name", "text/plain"},
      {"/wasm/tiny.wasm", "asm", "application/wasm"},
  };
  for (const auto& c : cases) {
    auto asset = resolve(c.path);
    ASSERT_TRUE(asset) << c.path << ": " << asset.error().text;
    // Success alone would prove little, since a missing path is answered with the entry page and
    // still counts as found; the content tells which file was served.
    EXPECT_NE(text(asset->bytes).find(c.contains), std::string::npos) << c.path;
    EXPECT_EQ(asset->content_type, c.type) << c.path;
  }

  auto icon = resolve("/favicon.ico");
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->content_type, "image/vnd.microsoft.icon");
  EXPECT_FALSE(icon->policy);
  auto png = resolve("/logo.png");
  ASSERT_TRUE(png);
  EXPECT_EQ(png->content_type, "image/png");
}

TEST_F(AssetServerTest, PagesCarryThePolicyWithScriptHashesAfterTheConfiguredSources) {
  auto page = resolve("/");
  ASSERT_TRUE(page);
  ASSERT_TRUE(page->policy);
  const auto configured = parse_policy(*security_.csp);
  const auto sent = parse_policy(*page->policy);
  ASSERT_EQ(sent.size(), configured.size());

  // This relies on script-src being the second configured directive. Source order is compared too,
  // so the page's hashes must follow the configured sources.
  std::vector<std::string> expected_script = configured[1].sources;
  for (const auto& source : fixture_.packed().script_hashes) {
    expected_script.push_back(source);
  }
  for (std::size_t i = 0; i < sent.size(); ++i) {
    if (sent[i].name == "script-src") {
      EXPECT_EQ(sent[i].sources, expected_script);
    } else {
      EXPECT_EQ(sent[i], configured[i]);  // style-src included: no nonce, no hash
    }
  }
  // Four configured sources and three script hashes. An empty hash list would let the comparison
  // above pass without testing anything, and this count rules that out.
  EXPECT_EQ(expected_script.size(), 4U + 3U);

  // Non-HTML assets get no policy, also when a fallback served a page's bytes under a script
  // path: the resolved key decides.
  auto script = resolve("/app.mjs");
  ASSERT_TRUE(script);
  EXPECT_FALSE(script->policy);
  auto missing = resolve("/assets/missing.js");
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->policy);
}

TEST_F(AssetServerTest, ScriptNoncesFillThePageAndThePolicyWhileStylesStayAsWritten) {
  auto page = resolve("/nonce.html");
  ASSERT_TRUE(page);
  const std::string body = text(page->bytes);
  // A browser matches the nonce in the tag against the policy, so the 1 and 2 written here must
  // turn up in script-src below.
  EXPECT_NE(body.find(R"(<script nonce="1">a())"), std::string::npos);
  EXPECT_NE(body.find(R"(<script nonce="2">b())"), std::string::npos);
  EXPECT_NE(body.find(kStyleNoncePlaceholder), std::string::npos);
  EXPECT_EQ(body.find(kScriptNoncePlaceholder), std::string::npos);

  const auto sent = parse_policy(*page->policy);
  const auto& script = sent[1].sources;
  ASSERT_EQ(sent[1].name, "script-src");
  // Four configured sources, two nonces and three hashes, in that order, which puts the nonces at
  // indexes 4 and 5.
  ASSERT_EQ(script.size(), 4U + 2U + 3U);
  EXPECT_EQ(script[4], "'nonce-1'");
  EXPECT_EQ(script[5], "'nonce-2'");
  // A nonce or hash in style-src makes browsers ignore 'unsafe-inline', so adding one would block
  // inline styles that carry neither.
  EXPECT_EQ(sent[2], (CspDirective{"style-src", {"'self'", "'unsafe-inline'"}}));
}

TEST(HtmlProcessing, ExtendsDirectivesUnlessPreserved) {
  const std::vector<CspHashEntry> hashes = {{CspHashKind::kScript, "'sha256-s'"},
                                            {CspHashKind::kStyle, "'sha256-t'"}};
  const std::string html = std::string("<a ") + std::string(kStyleNoncePlaceholder) + " " +
                           std::string(kScriptNoncePlaceholder) + ">";

  struct Case {
    std::string_view policy;
    std::vector<std::string> preserved;
    std::string_view expected_policy;
    std::string_view expected_html;
  };
  // In the first row neither directive exists, so each is created from 'self' plus its nonce and
  // hash. Scripts are numbered before styles: the style placeholder stands first in the page yet
  // gets 2. A preserved directive receives neither nonce nor hash, and its placeholder stays in
  // the text.
  const Case cases[] = {
      {"default-src 'none'",
       {},
       "default-src 'none'; script-src 'self' 'nonce-1' 'sha256-s'; "
       "style-src 'self' 'nonce-2' 'sha256-t'",
       "<a 2 1>"},
      {"script-src 'self' x; style-src y",
       {"style-src"},
       "script-src 'self' x 'nonce-1' 'sha256-s'; style-src y",
       "<a __QUELT_STYLE_NONCE__ 1>"},
      {"script-src a; style-src 'self'",
       {"script-src", "style-src"},
       "script-src a; style-src 'self'",
       "<a __QUELT_STYLE_NONCE__ __QUELT_SCRIPT_NONCE__>"},
  };
  for (const auto& c : cases) {
    // Restarted for each case, since the lambda counts through this variable.
    std::uint64_t next = 0;
    auto page = process_html_page(html, c.policy, c.preserved, hashes, [&] { return ++next; });
    EXPECT_EQ(page.text, c.expected_html) << c.policy;
    EXPECT_EQ(page.policy, c.expected_policy) << c.policy;
  }

  // Nothing to add leaves the policy as written, without adding 'self'.
  auto plain = process_html_page("<p>", "script-src x", {}, {}, counting_nonces());
  EXPECT_EQ(plain.policy, "script-src x");
  // Invalid UTF-8 in a page is replaced, never passed on.
  auto broken = process_html_page(
      "a\xFF"
      "b",
      "script-src x", {}, {}, counting_nonces());
  // The lone byte becomes EF BF BD, the UTF-8 form of U+FFFD. The literals are split before the b
  // because it is a hex digit and would otherwise be read as part of the escape.
  EXPECT_EQ(broken.text,
            "a\xEF\xBF\xBD"
            "b");
}

TEST(PathHelpers, PercentDecodingAndAssetKeys) {
  EXPECT_EQ(percent_decode("%2e%2E%41"), "..A");
  // A % without two hex digits after it is kept as written, and decoding goes on behind it: %zz%20
  // ends in a space.
  EXPECT_EQ(percent_decode("100%"), "100%");
  EXPECT_EQ(percent_decode("%4"), "%4");
  EXPECT_EQ(percent_decode("%zz%20"), "%zz ");
  // Built with an explicit length, because a plain literal would end at the zero byte and compare
  // as empty.
  EXPECT_EQ(percent_decode("%00"), std::string(1, '\0'));

  struct Case {
    std::string_view path;
    std::string_view key;
  };
  // Empty and . components vanish, backslashes count as slashes, and a key starts with one slash
  // and has none at its end unless it is the root. A .. stays an ordinary name, so a/../b looks
  // for /a/../b and does not reach /b.
  const Case cases[] = {
      {"", "/"},
      {"index.html", "/index.html"},
      {"a//b", "/a/b"},
      {"a/./b", "/a/b"},
      {"a\\b", "/a/b"},
      {"./", "/"},
      {"a/../b", "/a/../b"},
      {"..", "/.."},
      {"/a/", "/a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(asset_key(c.path), c.key) << c.path;
  }
}

TEST(AssetFallbacks, AStreamThatDoesNotDecodeCountsAsAbsent) {
  testing::PackedFixture fixture;
  const auto security = build_security_settings();

  // A truncated /help.html: /help falls through to /help/index.html and then the entry page.
  auto* help = fixture.stream("/help.html");
  ASSERT_NE(help, nullptr);
  help->resize(help->size() / 2);
  // Garbage after a complete stream is no clean stream either.
  auto* docs = fixture.stream("/docs/index.html");
  ASSERT_NE(docs, nullptr);
  docs->push_back(0x00);
  // The streams are damaged before this view is taken, so the provider is built on the changed
  // set.
  EmbeddedAssetProvider provider(fixture.view());

  EXPECT_FALSE(provider.get_embedded_asset("/help.html"));
  EXPECT_FALSE(provider.get_embedded_asset("/docs/index.html"));
  // The request /docs passes /docs, /docs.html and the rejected /docs/index.html before it gets
  // the entry page.
  for (std::string_view path : {"/help", "/docs"}) {
    auto asset = resolve_asset_request(provider, security, path, counting_nonces());
    ASSERT_TRUE(asset) << path;
    EXPECT_NE(text(asset->bytes).find(kEntryPage), std::string::npos) << path;
  }

  // Without a decodable entry page every request fails.
  auto* entry = fixture.stream("/index.html");
  ASSERT_NE(entry, nullptr);
  // One missing byte is enough for the stream to be rejected.
  entry->resize(entry->size() - 1);
  EmbeddedAssetProvider broken(fixture.view());
  auto missing = resolve_asset_request(broken, security, "/settings%20x/", counting_nonces());
  ASSERT_FALSE(missing);
  // The message names the decoded request without its outer slashes, not the last fallback tried:
  // /settings%20x/ becomes settings x.
  EXPECT_EQ(missing.error().text, "asset not found: settings x");
}

TEST(AssetFallbacks, AnEmptySetAnswersAbsent) {
  const EmbeddedAssetProvider empty(EmbeddedAssetSet{});
  EXPECT_FALSE(empty.get_embedded_asset("/index.html"));
  EXPECT_TRUE(empty.list_embedded_assets().empty());
  EXPECT_TRUE(empty.list_page_csp_hashes("/index.html").empty());
  auto asset = resolve_asset_request(empty, build_security_settings(), "/", counting_nonces());
  ASSERT_FALSE(asset);
  // The request / stands for index.html, and the message shows that name instead of an empty one.
  EXPECT_EQ(asset.error().text, "asset not found: index.html");
}

TEST_F(AssetServerTest, ServesRequestsWithTheirHeaders) {
  struct Case {
    std::string_view url;
    std::string_view type;
    bool policy;
    std::string_view contains;
  };
  // Query and fragment are cut off before the lookup: help?q=/x.js is still the help page, and the
  // .js in its query has no say in the type.
  const Case cases[] = {
      {"quelt-app://localhost", "text/html", true, kEntryPage},
      {"quelt-app://localhost/", "text/html", true, kEntryPage},
      {"quelt-app://localhost/index.html?x=1#top", "text/html", true, kEntryPage},
      {"quelt-app://localhost/help?q=/x.js", "text/html", true, "help page"},
      {"quelt-app://localhost/assets/x.js#frag", "text/javascript", false, "console.log"},
      {"quelt-app://localhost/data.json?v=3", "application/json", false, "ok"},
  };
  for (const auto& c : cases) {
    const auto response =
        serve_app_protocol_request(provider_, security_, c.url, counting_nonces());
    EXPECT_EQ(response.status, 200) << c.url;
    std::vector<std::string> names;
    for (const auto& [name, value] : response.headers) {
      names.push_back(name);
      if (name == "Access-Control-Allow-Origin") {
        EXPECT_EQ(value, "quelt-app://localhost");
      }
      if (name == "Content-Type") {
        EXPECT_EQ(value, c.type) << c.url;
      }
    }
    // Names are compared as an ordered list, so an extra header, a missing one or a different
    // order fails. Only the HTML rows expect a policy.
    std::vector<std::string> expected = {"Access-Control-Allow-Origin", "Content-Type"};
    if (c.policy) {
      expected.emplace_back("Content-Security-Policy");
    }
    EXPECT_EQ(names, expected) << c.url;
    EXPECT_NE(text(response.body).find(c.contains), std::string::npos) << c.url;
  }
}

TEST(ServeAppProtocol, FailureIsA500WithThePlainText) {
  const EmbeddedAssetProvider empty(EmbeddedAssetSet{});
  const auto response = serve_app_protocol_request(
      empty, build_security_settings(), "quelt-app://localhost/settings?tab=1", counting_nonces());
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(text(response.body), "asset not found: settings");
  // A failure carries just these two headers and no policy, with the type first, the reverse of
  // the order in a successful answer.
  ASSERT_EQ(response.headers.size(), 2U);
  EXPECT_EQ(response.headers[0],
            (std::pair<std::string, std::string>{"Content-Type", "text/plain"}));
  EXPECT_EQ(response.headers[1], (std::pair<std::string, std::string>{"Access-Control-Allow-Origin",
                                                                      "quelt-app://localhost"}));
}

TEST_F(AssetServerTest, OtherHostsAndSpellingsOfTheOriginGetNothingOfTheApp) {
  // The packed set does hold /index.html and /app.mjs, and a missing path would get the entry page
  // with a 200, so these 404 answers come from the origin check. It compares exactly: a different
  // case, a port, an empty host or a longer name that begins with localhost is refused.
  for (std::string_view url :
       {"quelt-app://LOCALHOST/index.html", "quelt-app://Localhost/",
        "quelt-app://localhost.evil/x", "quelt-app://localhost:8080/index.html",
        "quelt-app://localhostx", "quelt-app:///index.html", "QUELT-APP://localhost/index.html",
        "https://elsewhere.invalid/app.mjs", "quelt-app://127.0.0.1/index.html"}) {
    const auto response = serve_app_protocol_request(provider_, security_, url, counting_nonces());
    EXPECT_EQ(response.status, 404) << url;
    EXPECT_EQ(text(response.body), "not found") << url;
    for (const auto& [name, value] : response.headers) {
      EXPECT_NE(name, "Content-Security-Policy") << url;
      if (name == "Content-Type") {
        EXPECT_EQ(value, "text/plain") << url;
      }
    }
  }
}

}  // namespace
}  // namespace quelt::context
