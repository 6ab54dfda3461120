/*
 * Turns base64 texts into 32-byte pins and looks digests up among them, checking each step on its
 * own and then on the compiled tables. Refusal texts are compared word for word, so rewording a
 * parser error breaks these tests. The last test joins the two tables: it hashes the public keys
 * of the root anchors and expects the pins at positions 0 to 8 among those hashes, and the other
 * five outside them.
 */
#include "net/certificate_pins.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "net/key_pins.hpp"
#include "net/public_root_anchors.hpp"
#include "util/base64.hpp"

namespace quelt::net {
namespace {

// Encodes `length` equal bytes with padding: 32 bytes give 44 characters, the last one `=`, which
// the cases below cut and alter.
std::string pin_of(std::uint8_t fill, std::size_t length = 32) {
  const std::vector<std::uint8_t> bytes(length, fill);
  return base64::encode_standard_padded(bytes);
}

TEST(CertificatePinsTest, ParsesStrictStandardBase64OfThirtyTwoBytes) {
  auto pin = parse_certificate_pin(pin_of(0xAB));
  ASSERT_TRUE(pin);
  EXPECT_TRUE(std::all_of(pin->begin(), pin->end(), [](std::uint8_t b) { return b == 0xAB; }));

  struct Case {
    std::string text;
    std::string error;
  };
  const std::string good = pin_of(0x11);
  // Keeping 43 of the 44 characters drops the `=`. `*` and `-` are bytes 42 and 45, and `-`
  // belongs to the URL-safe alphabet. The 31 and 33 byte pins decode well and fail on length
  // alone.
  const Case cases[] = {
      {good.substr(0, 43), "pin decode: Invalid padding"},
      {"*" + good.substr(1), "pin decode: Invalid symbol 42, offset 0."},
      {good.substr(0, 42) + "-=", "pin decode: Invalid symbol 45, offset 42."},
      {pin_of(0x11, 31), "pin must be 32 bytes"},
      {pin_of(0x11, 33), "pin must be 32 bytes"},
      {"", "pin must be 32 bytes"},
  };
  for (const Case& c : cases) {
    auto refused = parse_certificate_pin(c.text);
    ASSERT_FALSE(refused) << c.text;
    EXPECT_EQ(refused.error().text, c.error) << c.text;
  }
}

TEST(CertificatePinsTest, CollectStopsAtTheFirstBadPin) {
  const std::string good = pin_of(1);
  const std::string short_pin = pin_of(2, 31);
  const std::string bad_symbol = "!" + good.substr(1);
  // The two bad texts fail differently, so the length error shows that the earlier one was
  // reported.
  const std::array<std::string_view, 3> texts = {good, short_pin, bad_symbol};
  auto collected = collect_certificate_pins(texts);
  ASSERT_FALSE(collected);
  EXPECT_EQ(collected.error().text, "pin must be 32 bytes");

  // Equal pins are kept, not merged.
  const std::array<std::string_view, 2> fine = {good, good};
  auto both = collect_certificate_pins(fine);
  ASSERT_TRUE(both);
  EXPECT_EQ(both->size(), 2U);
}

TEST(CertificatePinsTest, DigestMatchesOnlyAnEqualPin) {
  std::vector<PinDigest> pins(3);
  for (std::size_t i = 0; i < pins.size(); ++i) {
    pins[i].fill(static_cast<std::uint8_t>(i + 1));
  }
  for (const PinDigest& pin : pins) {
    EXPECT_TRUE(pins_contain_digest(pins, pin));
  }
  PinDigest near = pins[2];
  near[31] ^= 0x01;  // differs in the last byte only
  EXPECT_FALSE(pins_contain_digest(pins, near));
  near = pins[0];
  near[0] ^= 0x80;  // differs in the first byte only
  EXPECT_FALSE(pins_contain_digest(pins, near));
  EXPECT_FALSE(pins_contain_digest({}, pins[0]));
}

TEST(CertificatePinsTest, CompiledPinsAreNineTableAnchorsAndFiveOthers) {
  auto pins = collect_certificate_pins(SERVICE_KEY_PINS);
  ASSERT_TRUE(pins) << pins.error().text;
  ASSERT_EQ(pins->size(), 14U);
  // Collecting keeps duplicates, so the set is what proves the 14 pins distinct.
  EXPECT_EQ(std::set<PinDigest>(pins->begin(), pins->end()).size(), 14U);

  std::vector<PinDigest> anchor_digests;
  for (const TrustAnchor& anchor : PUBLIC_ROOT_ANCHORS) {
    // The stored key info is wrapped in a DER SEQUENCE first, since the pin hashes the outer tag
    // and length too.
    anchor_digests.push_back(sha256_digest(der_sequence(anchor.subject_public_key_info)));
  }
  std::size_t matching = 0;
  for (std::size_t i = 0; i < pins->size(); ++i) {
    const bool in_table = pins_contain_digest(anchor_digests, (*pins)[i]);
    // The table is ordered: anchor pins first, then the service's own keys.
    EXPECT_EQ(in_table, i < 9) << "pin " << i;
    matching += in_table ? 1 : 0;
  }
  EXPECT_EQ(matching, 9U);
}

}  // namespace
}  // namespace quelt::net
