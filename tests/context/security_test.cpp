/*
 * Checks the content security policy as text and as parsed directives. Most tests obtain the
 * policy text, turn it into a list with parse_policy and then look at single directives through
 * the two small lookup helpers. Exact source counts stand beside the named sources, so an
 * unnoticed addition fails as well as a removal. The last test feeds the parser untidy input, and
 * write_policy closes the circle by turning parsed policies back into text.
 */
#include "context/security.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quelt::context {
namespace {

// Returns a reference into the caller's vector, so the policy must be a named object that outlives
// the result. An unknown name records a failure without stopping the test and yields a static
// empty directive, which keeps the reference valid.
const CspDirective& directive(const std::vector<CspDirective>& policy, std::string_view name) {
  static const CspDirective kNone;
  for (const auto& d : policy) {
    if (d.name == name) {
      return d;
    }
  }
  ADD_FAILURE() << "no directive " << name;
  return kNone;
}

// Compares whole source tokens, so a host with another scheme, port or path would not count as
// present.
bool has(const CspDirective& d, std::string_view source) {
  return std::find(d.sources.begin(), d.sources.end(), source) != d.sources.end();
}

TEST(SecuritySettings, PolicyHasThirteenDirectivesInOrder) {
  const auto settings = build_security_settings();
  // Must be fatal, because the optional is dereferenced below.
  ASSERT_TRUE(settings.csp);
  EXPECT_FALSE(settings.dev_csp);
  EXPECT_FALSE(settings.freeze_prototype);
  EXPECT_EQ(settings.preserved_directives, std::vector<std::string>{"style-src"});

  const std::string& text = *settings.csp;
  // Together these three checks ask for the same spacing that write_policy produces, which the
  // round trip at the end of the test relies on.
  EXPECT_FALSE(text.ends_with(";"));
  EXPECT_EQ(text.find(";;"), std::string::npos);
  EXPECT_EQ(text.find("  "), std::string::npos);
  const auto policy = parse_policy(text);
  std::vector<std::string> names;
  for (const auto& d : policy) {
    names.push_back(d.name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"default-src", "script-src", "style-src", "img-src",
                                             "font-src", "connect-src", "frame-src", "media-src",
                                             "object-src", "base-uri", "form-action",
                                             "frame-ancestors", "worker-src"}));
  EXPECT_EQ(write_policy(policy), text);
}

// The Windows shell's command pseudo-host would be a real loopback server on Linux: the page
// may connect to it only under the Windows policy, which is otherwise the same.
TEST(SecuritySettings, TheCommandPseudoHostIsAllowedOnWindowsOnly) {
  const auto linux_policy = parse_policy(content_security_policy());
  const auto windows_policy = parse_policy(content_security_policy(PolicyPlatform::kWindows));
  for (const auto& d : linux_policy) {
    EXPECT_FALSE(has(d, "http://ipc.localhost")) << d.name;
  }
  EXPECT_EQ(*build_security_settings().csp, content_security_policy());
  EXPECT_TRUE(has(directive(windows_policy, "connect-src"), "http://ipc.localhost"));
  // Fatal, since the loop below indexes both lists with one counter.
  ASSERT_EQ(windows_policy.size(), linux_policy.size());
  for (std::size_t i = 0; i < linux_policy.size(); ++i) {
    auto expected = windows_policy[i];
    // Erasing on a copy leaves the parsed Windows policy unchanged. What remains must equal the
    // Linux directive in name, sources and source order.
    std::erase(expected.sources, "http://ipc.localhost");
    EXPECT_EQ(linux_policy[i], expected);
  }
}

TEST(SecuritySettings, WhatThePolicyAllowsAndRefuses) {
  const auto policy = parse_policy(content_security_policy());
  const auto& script = directive(policy, "script-src");
  // The count closes the list: the checks below name two allowed sources, and a fifth one of any
  // kind would fail here.
  EXPECT_EQ(script.sources.size(), 4U);
  EXPECT_TRUE(has(script, "'self'"));
  EXPECT_TRUE(has(script, "'wasm-unsafe-eval'"));
  EXPECT_FALSE(has(script, "'unsafe-inline'"));
  EXPECT_FALSE(has(script, "'unsafe-eval'"));

  EXPECT_EQ(directive(policy, "style-src").sources,
            (std::vector<std::string>{"'self'", "'unsafe-inline'"}));
  EXPECT_FALSE(has(directive(policy, "frame-src"), "'self'"));
  EXPECT_EQ(directive(policy, "frame-src").sources.size(), 5U);
  EXPECT_EQ(directive(policy, "object-src").sources, std::vector<std::string>{"'none'"});
  EXPECT_EQ(directive(policy, "frame-ancestors").sources, std::vector<std::string>{"'none'"});
  EXPECT_EQ(directive(policy, "base-uri").sources, std::vector<std::string>{"'self'"});
  EXPECT_EQ(directive(policy, "worker-src").sources, (std::vector<std::string>{"'self'", "blob:"}));
  EXPECT_EQ(directive(policy, "form-action").sources.size(), 3U);
  EXPECT_TRUE(has(directive(policy, "img-src"), "cid:"));
  EXPECT_FALSE(has(directive(policy, "font-src"), "cid:"));
  EXPECT_EQ(directive(policy, "img-src").sources.size(), 5U);
  EXPECT_EQ(directive(policy, "font-src").sources.size(), 4U);

  // The two onion hosts: plain HTTP, 56 base32 characters, reachable by connections only.
  const auto& connect = directive(policy, "connect-src");
  EXPECT_EQ(connect.sources.size(), 11U);
  std::vector<std::string> onions;
  for (const auto& source : connect.sources) {
    if (source.ends_with(".onion")) {
      onions.push_back(source);
    }
  }
  ASSERT_EQ(onions.size(), 2U);
  for (const auto& onion : onions) {
    ASSERT_TRUE(onion.starts_with("http://"));
    // Drops the 7 characters of the scheme and the 6 of the suffix: a source of 69 characters
    // leaves a host of 56.
    const std::string host = onion.substr(7, onion.size() - 7 - 6);
    EXPECT_EQ(host.size(), 56U);
    EXPECT_EQ(host.find_first_not_of("abcdefghijklmnopqrstuvwxyz234567"), std::string::npos);
    for (std::string_view other : {"img-src", "font-src", "frame-src", "script-src"}) {
      EXPECT_FALSE(has(directive(policy, other), onion)) << other;
    }
  }
  // Every other named host lies under the reserved .invalid domain (the command channel's
  // pseudo-host aside).
  for (const auto& d : policy) {
    for (const auto& source : d.sources) {
      if (source.starts_with("https://")) {
        EXPECT_TRUE(source.ends_with(".invalid")) << source;
      }
    }
  }
}

TEST(PolicyText, ParsingSkipsEmptyPartsAndKeepsTheFirstOfARepeatedName) {
  // Splitting at the semicolons gives five parts: a with x and y, an empty one, b, a second a with
  // z, and c. The empty part vanishes and the second a is dropped whole, so z is not merged into
  // the first.
  const auto policy = parse_policy("  a  x\ty ;; b ;a z; c");
  ASSERT_EQ(policy.size(), 3U);
  EXPECT_EQ(policy[0], (CspDirective{"a", {"x", "y"}}));
  EXPECT_EQ(policy[1], (CspDirective{"b", {}}));
  EXPECT_EQ(policy[2], (CspDirective{"c", {}}));
  EXPECT_EQ(write_policy(policy), "a x y; b; c");
}

}  // namespace
}  // namespace quelt::context
