// The test sender's envelopes for fixed inputs, pinned to the output of an independent
// implementation (another ML-KEM-768, X25519, SHA-256, HKDF and an XChaCha20-Poly1305 built
// from HChaCha20 and ChaCha20-Poly1305) run once on the same inputs. The labels here are test
// labels, so the pins do not depend on the build's own.

#include "device/envelope_sender/envelope_sender.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>

#include "device/identity/fixed_identity.hpp"
#include "util/base64.hpp"

namespace quelt::testing {
namespace {

std::string sha256_hex(std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, 32> digest{};
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (const auto byte : digest) {
    hex.push_back(kHex[byte >> 4]);
    hex.push_back(kHex[byte & 15]);
  }
  return hex;
}

template <std::size_t N>
std::array<std::uint8_t, N> counting(std::uint8_t first) {
  std::array<std::uint8_t, N> bytes{};
  for (std::size_t i = 0; i < N; ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
  return bytes;
}

SenderLabels test_labels() {
  SenderLabels labels;
  const std::string v1 = "test-envelope-label-one-26";
  const std::string v2 = "test-envelope-label-two-26";
  std::copy(v1.begin(), v1.end(), labels.v1.begin());
  std::copy(v2.begin(), v2.end(), labels.v2.begin());
  return labels;
}

EnvelopeRecipient fixed_recipient() {
  const auto keys = device::testing::fixed_keys(0x00);
  return EnvelopeRecipient{keys.ed25519_public, keys.mlkem_pk_bytes, keys.x25519_public};
}

EnvelopeSeeds fixed_seeds() {
  return EnvelopeSeeds{counting<32>(0xA0), counting<32>(0xC0), counting<24>(0xE0)};
}

TEST(EnvelopeSenderTest, FixedInputsGiveTheIndependentlyComputedEnvelopes) {
  const std::string passphrase = "correct horse battery staple";
  const std::span<const std::uint8_t> bytes(
      reinterpret_cast<const std::uint8_t*>(passphrase.data()), passphrase.size());
  const auto recipient = fixed_recipient();
  // The recipient's keys themselves: the ML-KEM key from the seeds d and z.
  EXPECT_EQ(sha256_hex(recipient.mlkem_public),
            "2b84ca051e50f7bc2608a028204c278df7bd8e395e6266985df5f22e3a64bd1a");
  EXPECT_EQ(base64::encode_url_safe_unpadded(recipient.x25519_public),
            "Z13VdO13iTELPS52gfN5C0ZsdzsVIf7PNld5WDcepS8");
  EXPECT_EQ(base64::encode_url_safe_unpadded(recipient.ed25519_public),
            "A6EHv_POEL4dcN0Y50vAmWfk1jCbpQ1fHdyGZBJVMbg");

  const auto v1 =
      seal_vault_envelope(recipient, EnvelopeVersion::kV1, bytes, fixed_seeds(), test_labels());
  const auto v2 =
      seal_vault_envelope(recipient, EnvelopeVersion::kV2, bytes, fixed_seeds(), test_labels());
  ASSERT_EQ(v1.size(), 1160 + passphrase.size());
  ASSERT_EQ(v2.size(), 4 + 1160 + passphrase.size());
  EXPECT_EQ(sha256_hex(v1), "3a3e860a9f86e1b810c7e839b4f9de6df9a44c3be45cc75c7a5280579fa128c0");
  EXPECT_EQ(sha256_hex(v2), "bf74746fa580dbc33795f050223d098a73d152d9ddfd3804ed6dc24186644781");
  // Same key agreement, different binding: only the encrypted tail differs.
  EXPECT_TRUE(std::equal(v1.begin(), v1.begin() + 1144, v2.begin() + 4));
  EXPECT_NE(std::vector<std::uint8_t>(v1.begin() + 1144, v1.end()),
            std::vector<std::uint8_t>(v2.begin() + 1148, v2.end()));
}

TEST(EnvelopeSenderTest, RecipientsComeFromThePublishedStrings) {
  const auto recipient = fixed_recipient();
  const auto ed = base64::encode_url_safe_unpadded(recipient.ed25519_public);
  const auto kem = base64::encode_url_safe_unpadded(recipient.mlkem_public);
  const auto x = base64::encode_url_safe_unpadded(recipient.x25519_public);
  auto parsed = recipient_from_public_keys(ed, kem, x);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->mlkem_public, recipient.mlkem_public);
  EXPECT_FALSE(recipient_from_public_keys(ed.substr(1), kem, x));
  EXPECT_FALSE(recipient_from_public_keys(ed, kem.substr(4), x));
  EXPECT_FALSE(recipient_from_public_keys(ed, kem, x + "="));
}

}  // namespace
}  // namespace quelt::testing
