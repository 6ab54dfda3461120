// The verifier as a pure function over presented chains from the test PKI: the whole pinning
// matrix without a network, the building failures and the bounds of the path search.

#include "net/pinned_verifier.hpp"

#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/support/net_fixture.hpp"
#include "net/tls_config.hpp"

namespace quelt::net {
namespace {

using testing::CertOptions;
using testing::service_pki;
using testing::TestCert;

// Borrows its certificates from the test PKI or from the test, which must keep them alive. `sent`
// holds them in the order the server would send them.
struct Presented {
  const TestCert* leaf;
  std::vector<const TestCert*> sent;
};

// The outcome as one text: "accepted" or the refusal's text.
std::string outcome(const TlsConfig& config, const Presented& presented, std::string_view name,
                    std::time_t now = std::time(nullptr)) {
  // These are borrowed pointers, used for the one call below.
  std::vector<X509*> intermediates;
  for (const TestCert* cert : presented.sent) {
    intermediates.push_back(cert->cert.get());
  }
  const PresentedChain chain{presented.leaf->cert.get(), intermediates};
  auto refused = verify_pinned_server_cert(config.verifier(), chain, name, {}, now);
  // The verifier returns an error to refuse and nothing to accept, so a filled result is the
  // refusal.
  return refused ? refused->text : "accepted";
}

std::shared_ptr<const TlsConfig> config_for(const std::vector<const testing::OwnedAnchor*>& anchors,
                                            const std::vector<std::string>& pins) {
  // `trust` is gone when the config is used, so a built config must not depend on it staying
  // alive.
  const auto trust = testing::test_trust(anchors, pins);
  auto config = build_pinned_tls_config(trust.trust());
  EXPECT_TRUE(config) << config.error().text;
  return config ? *config : nullptr;
}

TEST(PinnedVerifierTest, PinningMatrix) {
  const auto& pki = service_pki();
  const auto* a = pki.anchor_a.get();
  const auto* b = pki.anchor_b.get();
  const std::string unrelated_pin = pki.decoy.pin();
  const Presented usual{&pki.leaf, {&pki.intermediate_a}};
  // The leaf verifies under either intermediate: `intermediate_a` leads to root_a and
  // `intermediate_x` to root_b. Sending both opens two paths, and sending one leaves a single
  // path.
  const Presented both_paths{&pki.leaf, {&pki.intermediate_a, &pki.intermediate_x}};
  const Presented cross_only{&pki.leaf, {&pki.intermediate_x}};

  struct Case {
    const char* what;
    std::vector<const testing::OwnedAnchor*> anchors;
    std::vector<std::string> pins;
    Presented presented;
    std::string host;
    std::string expected;
  };
  // Two rules run through the rows. The standard check comes first: the expired leaf is refused
  // although its own key is pinned. Then a host in the service's domain needs a pinned key on a
  // path that verifies; being sent is not enough (the decoy), nor is a root that is no anchor.
  // Capitals and trailing dots do not take a name out of the domain, while `evilquelt.invalid` is
  // outside it, having no dot before the shared ending.
  const std::vector<Case> cases = {
      {"expired leaf, every key pinned",
       {a},
       {pki.root_a.pin(), pki.leaf_expired.pin()},
       {&pki.leaf_expired, {&pki.intermediate_a}},
       "mail.quelt.invalid",
       "invalid peer certificate: certificate has expired"},
      {"wrong host",
       {a},
       {pki.root_a.pin()},
       usual,
       "wrong.quelt.invalid",
       "invalid peer certificate: hostname mismatch"},
      {"untrusted root",
       {a},
       {pki.root_untrusted.pin(), pki.leaf_untrusted.pin()},
       {&pki.leaf_untrusted, {}},
       "mail.quelt.invalid",
       "invalid peer certificate: unable to get local issuer certificate"},
      {"nothing pinned", {a}, {unrelated_pin}, usual, "mail.quelt.invalid", "pin mismatch"},
      {"root pinned only", {a}, {pki.root_a.pin()}, usual, "mail.quelt.invalid", "accepted"},
      {"leaf pinned only", {a}, {pki.leaf.pin()}, usual, "mail.quelt.invalid", "accepted"},
      {"intermediate pinned only",
       {a},
       {pki.intermediate_a.pin()},
       usual,
       "mail.quelt.invalid",
       "accepted"},
      {"subdomain", {a}, {pki.root_a.pin()}, usual, "api.mail.quelt.invalid", "accepted"},
      {"capitals and trailing dots are a service host",
       {a},
       {unrelated_pin},
       usual,
       "API.MAIL.QUELT.INVALID..",
       "pin mismatch"},
      {"capitals and trailing dot, root pinned",
       {a},
       {pki.root_a.pin()},
       usual,
       "API.MAIL.QUELT.INVALID.",
       "accepted"},
      {"cross-signed: pinned root on the second path",
       {a, b},
       {pki.root_b.pin()},
       both_paths,
       "mail.quelt.invalid",
       "accepted"},
      {"cross-signed: pinned root on the first path",
       {a, b},
       {pki.root_a.pin()},
       both_paths,
       "mail.quelt.invalid",
       "accepted"},
      {"cross-signed: the pinned root's path was not sent",
       {a, b},
       {pki.root_b.pin()},
       usual,
       "mail.quelt.invalid",
       "pin mismatch"},
      {"cross-signed: the pinned root is no anchor",
       {a},
       {pki.root_b.pin()},
       both_paths,
       "mail.quelt.invalid",
       "pin mismatch"},
      {"cross-signed path alone verifies",
       {a, b},
       {pki.root_b.pin()},
       cross_only,
       "mail.quelt.invalid",
       "accepted"},
      {"pinned certificate sent off every path",
       {a},
       {pki.decoy.pin()},
       {&pki.leaf, {&pki.intermediate_a, &pki.decoy}},
       "mail.quelt.invalid",
       "pin mismatch"},
      {"IP address needs no pin",
       {a},
       {unrelated_pin},
       {&pki.leaf_ip, {&pki.intermediate_a}},
       "127.0.0.1",
       "accepted"},
      {"other host needs no pin",
       {a},
       {unrelated_pin},
       {&pki.leaf_other_host, {&pki.intermediate_a}},
       "other.example",
       "accepted"},
      {"look-alike of the domain needs no pin",
       {a},
       {unrelated_pin},
       {&pki.leaf_other_host, {&pki.intermediate_a}},
       "evilquelt.invalid",
       "accepted"},
      {"empty pin table: service host", {a}, {}, usual, "mail.quelt.invalid", "pin mismatch"},
      {"empty pin table: other host",
       {a},
       {},
       {&pki.leaf_other_host, {&pki.intermediate_a}},
       "other.example",
       "accepted"},
  };
  for (const Case& c : cases) {
    // Anchors and pins are fixed when a config is built, so each row needs its own.
    auto config = config_for(c.anchors, c.pins);
    ASSERT_TRUE(config) << c.what;
    EXPECT_EQ(outcome(*config, c.presented, c.host), c.expected) << c.what;
  }
}

TEST(PinnedVerifierTest, StandardFailureIsNeverReportedAsPinMismatch) {
  const auto& pki = service_pki();
  // Nothing pinned at all: a broken chain still reports its own fault.
  auto config = config_for({pki.anchor_a.get()}, {});
  ASSERT_TRUE(config);
  const Presented no_intermediate{&pki.leaf, {}};
  // Called directly, as `outcome` would reduce the error to its text and drop the kind and the
  // OpenSSL code checked below.
  auto refused = verify_pinned_server_cert(config->verifier(),
                                           PresentedChain{no_intermediate.leaf->cert.get(), {}},
                                           "mail.quelt.invalid", {}, std::time(nullptr));
  ASSERT_TRUE(refused);
  // With an empty pin table this host would fail the pin check as well. Getting the standard kind
  // shows which check speaks first.
  EXPECT_EQ(refused->kind, TlsVerifyError::Kind::kStandard);
  EXPECT_NE(refused->x509_error, X509_V_OK);
  EXPECT_EQ(refused->text, "invalid peer certificate: unable to get local issuer certificate");
}

TEST(PinnedVerifierTest, VerificationTimeIsTheOneGiven) {
  const auto& pki = service_pki();
  auto config = config_for({pki.anchor_a.get()}, {pki.root_a.pin()});
  ASSERT_TRUE(config);
  const Presented usual{&pki.leaf, {&pki.intermediate_a}};
  // Read once, so the three checks are offsets from the same instant.
  const std::time_t now = std::time(nullptr);
  EXPECT_EQ(outcome(*config, usual, "mail.quelt.invalid", now), "accepted");
  // Sixty days on, the chain has expired, and two days back it is not valid yet. The clock says
  // the same in all three calls, so a verifier that read it instead of its argument would accept
  // each time.
  EXPECT_EQ(outcome(*config, usual, "mail.quelt.invalid", now + 60L * 24 * 3600),
            "invalid peer certificate: certificate has expired");
  EXPECT_EQ(outcome(*config, usual, "mail.quelt.invalid", now - 2L * 24 * 3600),
            "invalid peer certificate: certificate is not yet valid");
}

TEST(PinnedVerifierTest, LeafWithoutServerAuthenticationIsRefused) {
  const auto& pki = service_pki();
  CertOptions options;
  options.dns_names = {"mail.quelt.invalid"};
  // The host name fits and the root is pinned, so the purpose is the one thing left to refuse this
  // leaf for.
  options.client_auth_only = true;
  const TestCert client_leaf = testing::make_leaf("client", pki.intermediate_a, options);
  auto config = config_for({pki.anchor_a.get()}, {pki.root_a.pin()});
  ASSERT_TRUE(config);
  EXPECT_EQ(outcome(*config, {&client_leaf, {&pki.intermediate_a}}, "mail.quelt.invalid"),
            "invalid peer certificate: unsuitable certificate purpose");
}

// `length` intermediates under root_a, each issuing the next, and a leaf for the service's host
// under the last; presented as a server sends them: from the leaf's issuer upward.
struct Tower {
  Tower(const std::string& name, int length) {
    const auto& pki = service_pki();
    // Made outside the loop because its issuer is the root and not another element of `chain`, so
    // a tower has at least one intermediate.
    chain.push_back(testing::make_intermediate("Quelt Test " + name + " 0", pki.root_a));
    for (int i = 1; i < length; ++i) {
      // The new certificate is finished before `push_back` can move the elements, so
      // `chain.back()` is not left dangling by a reallocation.
      chain.push_back(
          testing::make_intermediate("Quelt Test " + name + " " + std::to_string(i), chain.back()));
    }
    CertOptions service;
    service.dns_names = {"mail.quelt.invalid"};
    leaf = testing::make_leaf(name, chain.back(), service);
  }
  // Walks `chain` backwards, since it is stored from the root's child down to the leaf's issuer.
  // The result points into this tower and is valid as long as the tower lives.
  Presented presented() const {
    Presented out{&leaf, {}};
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      out.sent.push_back(&*it);
    }
    return out;
  }
  std::vector<TestCert> chain;
  TestCert leaf;
};

TEST(PinnedVerifierTest, LongChainsEndWithinTheBounds) {
  const auto& pki = service_pki();
  // A chain of 49 intermediates: longer than any path the verifier builds.
  const Tower tower("Long", 49);
  auto config = config_for({pki.anchor_a.get()}, {pki.root_a.pin()});
  ASSERT_TRUE(config);
  // The root is pinned, yet the refusal names the length: a pin does not make up for a path the
  // standard check gives up on.
  EXPECT_EQ(outcome(*config, tower.presented(), "mail.quelt.invalid"),
            "invalid peer certificate: certificate chain too long");

  // Within the bound the same kind of chain verifies and is pinned by its root.
  const Tower within("Short", kMaxPathIntermediates);
  // Exactly `kMaxPathIntermediates` intermediates, so the bound itself still belongs to the
  // accepted lengths.
  EXPECT_EQ(outcome(*config, within.presented(), "mail.quelt.invalid"), "accepted");
}

// The compiled-in table of public roots, with the test root after them: however many anchors
// the table holds, a chain of up to the most intermediates a path may hold is found, and
// accepted when its leaf's or its root's key is pinned.
TEST(PinnedVerifierTest, LongChainsUnderTheRealAnchorTable) {
  const auto& pki = service_pki();
  std::vector<TrustAnchor> anchors(PUBLIC_ROOT_ANCHORS.begin(), PUBLIC_ROOT_ANCHORS.end());
  // The test root goes last, so a search that walks the anchors in order has all the public roots
  // in front of the one it needs.
  anchors.push_back(pki.anchor_a->anchor());
  for (int length = 4; length <= kMaxPathIntermediates; ++length) {
    const Tower tower("Tall", length);
    const Presented presented = tower.presented();
    const auto& leaf = tower.leaf;
    const auto& chain = tower.chain;
    // Pins at the leaf, at the root and at the root's child, `chain.front()`, the intermediate
    // furthest from the leaf. The decoy's pin matches nothing, so the search has to come to an end
    // by itself and still refuse.
    const struct {
      std::string pin;
      const char* expected;
    } cases[] = {
        {leaf.pin(), "accepted"},
        {pki.root_a.pin(), "accepted"},
        {chain.front().pin(), "accepted"},
        {pki.decoy.pin(), "pin mismatch"},
    };
    for (const auto& c : cases) {
      const std::vector<std::string_view> pins{c.pin};
      // Filled in by hand, since `config_for` takes `OwnedAnchor` pointers and the compiled table
      // holds plain `TrustAnchor` values. The vectors behind it stay in scope through the build.
      TlsTrust trust;
      trust.anchors = anchors;
      trust.pins = pins;
      auto config = build_pinned_tls_config(trust);
      ASSERT_TRUE(config) << config.error().text;
      EXPECT_EQ(outcome(**config, presented, "mail.quelt.invalid"), c.expected)
          << length << " intermediates, pin of " << c.pin;
    }
  }
}

// A server that sends, before each renewed intermediate, its expired copy (the same name and
// key): every level doubles the paths through them, and only the one through the renewed
// copies verifies. The standard check builds that path, and the pin pass finds it however
// many levels there are.
struct RenewedTower {
  explicit RenewedTower(int length) {
    const auto& pki = service_pki();
    CertOptions expired;
    // Valid from 400 to 35 days ago, so these copies are expired by a wide margin, not by a matter
    // of clock precision.
    expired.not_before = std::chrono::hours(-24 * 400);
    expired.not_after = std::chrono::hours(-24 * 35);
    renewed.reserve(static_cast<std::size_t>(length));  // `issuer` points into it
    // Reserved to save reallocations; unlike `renewed`, no pointer into it is kept while it grows.
    stale.reserve(static_cast<std::size_t>(length));
    const TestCert* issuer = &pki.root_a;
    for (int i = 0; i < length; ++i) {
      const std::string name = "Quelt Test Renewed " + std::to_string(i);
      renewed.push_back(testing::make_intermediate(name, *issuer));
      // With the same name and key, the expired copy fits as the issuer of the next level just as
      // well: signatures check out against either, and the dates alone tell them apart. Three
      // levels give 2 x 2 x 2 = 8 paths, one of them made of renewed certificates throughout.
      expired.key = renewed.back().key;
      stale.push_back(testing::make_intermediate(name, *issuer, expired));
      issuer = &renewed.back();
    }
    CertOptions service;
    service.dns_names = {"mail.quelt.invalid"};
    leaf = testing::make_leaf("Renewed", *issuer, service);
  }
  // From the leaf's issuer upward, each expired copy before its renewed certificate.
  Presented presented() const {
    Presented out{&leaf, {}};
    // Tests before it decrements, so the unsigned index ends at 0 without wrapping: with two
    // levels it visits 1, then 0.
    for (std::size_t i = renewed.size(); i-- > 0;) {
      out.sent.push_back(&stale[i]);
      out.sent.push_back(&renewed[i]);
    }
    return out;
  }
  std::vector<TestCert> renewed;
  std::vector<TestCert> stale;
  TestCert leaf;
};

TEST(PinnedVerifierTest, ExpiredCopiesSentBeforeRenewedCertificatesDoNotHideTheValidPath) {
  const auto& pki = service_pki();
  for (int length = 1; length <= kMaxPathIntermediates; ++length) {
    const RenewedTower tower(length);
    // The pinned key sits at a different height in each row, so the pin pass has to cover the path
    // from the leaf to the root. The decoy row gives it nothing to stop at, the costliest case
    // when paths double with each level.
    const struct {
      const char* what;
      std::string pin;
      const char* expected;
    } cases[] = {
        {"leaf", tower.leaf.pin(), "accepted"},
        {"root", pki.root_a.pin(), "accepted"},
        {"leaf's issuer", tower.renewed.back().pin(), "accepted"},
        {"root's child", tower.renewed.front().pin(), "accepted"},
        {"nothing", pki.decoy.pin(), "pin mismatch"},
    };
    for (const auto& c : cases) {
      auto config = config_for({pki.anchor_a.get()}, {c.pin});
      ASSERT_TRUE(config);
      EXPECT_EQ(outcome(*config, tower.presented(), "mail.quelt.invalid"), c.expected)
          << length << " levels, " << c.what << " pinned";
    }
    // Under the compiled-in table of public roots, with the test root after them.
    std::vector<TrustAnchor> anchors(PUBLIC_ROOT_ANCHORS.begin(), PUBLIC_ROOT_ANCHORS.end());
    anchors.push_back(pki.anchor_a->anchor());
    // Views the leaf's pin inside `cases`, which lives until the end of this round and so outlasts
    // the build.
    const std::vector<std::string_view> pins{cases[0].pin};
    TlsTrust trust;
    trust.anchors = anchors;
    trust.pins = pins;
    auto config = build_pinned_tls_config(trust);
    ASSERT_TRUE(config) << config.error().text;
    EXPECT_EQ(outcome(**config, tower.presented(), "mail.quelt.invalid"), "accepted")
        << length << " levels under the table of public roots";
  }
}

TEST(PinnedVerifierTest, IssuerLoopsDoNotRunAway) {
  const auto& pki = service_pki();
  // Thirty self-issued certificates with the issuing CA's subject and key: each one could
  // have issued every other one, so the paths through them never end by themselves. Only the
  // real intermediate leads to an anchor.
  std::vector<TestCert> loops;
  CertOptions same_key;
  // Sharing the issuing CA's key lets each of these certificates verify the leaf's signature and
  // those of its siblings.
  same_key.key = pki.intermediate_a.key;
  for (int i = 0; i < 30; ++i) {
    loops.push_back(
        testing::make_intermediate("Quelt Test Issuing CA", pki.intermediate_a, same_key));
  }
  Presented presented{&pki.leaf, {&pki.intermediate_a}};
  for (const auto& loop : loops) {
    // Pointers are taken after `loops` is complete, as a growing vector would move its elements
    // away from under them.
    presented.sent.push_back(&loop);
  }
  auto unpinned = config_for({pki.anchor_a.get()}, {pki.decoy.pin()});
  ASSERT_TRUE(unpinned);
  // No key matches, so an early hit cannot cut the search short. That this returns at all shows
  // the search is bounded, and the text shows that the standard check still found the real path.
  EXPECT_EQ(outcome(*unpinned, presented, "mail.quelt.invalid"), "pin mismatch");
  auto pinned = config_for({pki.anchor_a.get()}, {pki.root_a.pin()});
  ASSERT_TRUE(pinned);
  // The thirty loops must not use up the search before it reaches the root through the real
  // intermediate.
  EXPECT_EQ(outcome(*pinned, presented, "mail.quelt.invalid"), "accepted");
}

TEST(PinnedVerifierTest, BuildFailuresGuardTheConstants) {
  const auto& pki = service_pki();
  const std::string good = pki.root_a.pin();
  struct Case {
    std::vector<const testing::OwnedAnchor*> anchors;
    std::vector<std::string> pins;
    std::string error;
  };
  // A build fails as a whole: one bad pin beside a good one is not skipped. "AAAA" is valid base64
  // for three bytes, so it fails on length, while `%` is byte 37 and fails in decoding. Missing
  // anchors are refused even with a good pin.
  const std::vector<Case> cases = {
      {{}, {good}, "standard certificate verifier: no root anchors"},
      {{pki.anchor_a.get()}, {good.substr(0, 43)}, "pin decode: Invalid padding"},
      {{pki.anchor_a.get()},
       {good, "%" + good.substr(1)},
       "pin decode: Invalid symbol 37, offset 0."},
      {{pki.anchor_a.get()}, {"AAAA"}, "pin must be 32 bytes"},
      // Two bad pins: only the first one's text.
      {{pki.anchor_a.get()}, {"AAAA", "%"}, "pin must be 32 bytes"},
  };
  for (const Case& c : cases) {
    const auto trust = testing::test_trust(c.anchors, c.pins);
    auto config = build_pinned_tls_config(trust.trust());
    ASSERT_FALSE(config) << c.error;
    EXPECT_EQ(config.error().text, c.error);
  }
}

TEST(PinnedVerifierTest, DebugTextNamesBothFields) {
  const auto& pki = service_pki();
  auto config = config_for({pki.anchor_a.get()}, {});
  ASSERT_TRUE(config);
  // Compared character for character; `roots` gives the number of anchors, here one, while `pins`
  // is written as a list.
  EXPECT_EQ(format_pinned_verifier_debug(config->verifier()),
            "PinnedVerifier { delegate: WebPkiVerifier { roots: 1 }, pins: [] }");
}

}  // namespace
}  // namespace quelt::net
