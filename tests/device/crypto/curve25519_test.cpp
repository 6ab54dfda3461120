/*
 * Checks X25519 key derivation and key agreement, and Ed25519 signing and verification, against
 * published values. Hex text is decoded into vectors and passed on as fixed-size views, so input
 * lengths have to be right before a call is made. Verification is tested in both directions, and
 * X25519 is expected to return a result even when that result is all zeros.
 */
#include "device/crypto/curve25519.hpp"

#include <gtest/gtest.h>

#include "support/wycheproof.hpp"

namespace quelt::device {
namespace {

using testing::describe;
using testing::from_hex;
using testing::to_hex;

// Views the first N bytes without checking the length or copying. The vector must hold at least N
// bytes and outlive the view.
template <std::size_t N>
std::span<const std::uint8_t, N> fixed(const std::vector<std::uint8_t>& bytes) {
  return std::span<const std::uint8_t, N>(bytes.data(), N);
}

TEST(X25519, DerivesPublicKeysFromUnclampedSecrets) {
  // The published example key pair ("Alice").
  const auto secret = from_hex("7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb");
  EXPECT_EQ(to_hex(x25519_public_key(fixed<32>(secret))),
            "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
}

TEST(X25519, PassesWycheproofAcceptingAllZeroSecrets) {
  QUELT_LOAD_WYCHEPROOF_OR_SKIP(suite, "x25519_test.json");
  int zero_results = 0;
  for (const auto& group : suite.at("testGroups")) {
    for (const auto& test : group.at("tests")) {
      const auto secret = from_hex(test.at("private"));
      const auto peer = from_hex(test.at("public"));
      const std::string expected = test.at("shared");
      // Every vector here is "valid" or "acceptable"; the acceptable ones (low-order points,
      // non-canonical values) must give the listed result too, all zeros included.
      const auto shared = x25519_shared_secret(fixed<32>(secret), fixed<32>(peer));
      EXPECT_EQ(to_hex(shared.bytes()), expected) << describe(test);
      // 64 hex zeros are a 32-byte zero secret. Counting them proves that the suite really reached
      // this case, which an implementation refusing low-order points would fail.
      if (expected == std::string(64, '0')) {
        ++zero_results;
      }
    }
  }
  EXPECT_GT(zero_results, 0);
}

TEST(Ed25519, SignsDeterministically) {
  // The published vectors for an empty message and a one-byte message.
  const auto seed = from_hex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  const auto public_key = ed25519_public_key(fixed<32>(seed));
  EXPECT_EQ(to_hex(public_key), "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  // Ed25519 derives its per-signature nonce from the seed and the message and draws no randomness,
  // so the signature can be compared with a fixed text. An empty message is valid input.
  const auto signature = ed25519_sign(fixed<32>(seed), {});
  EXPECT_EQ(to_hex(signature),
            "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e"
            "39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
  EXPECT_TRUE(ed25519_verify(public_key, {}, signature));

  const auto seed2 = from_hex("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb");
  const std::vector<std::uint8_t> message{0x72};
  EXPECT_EQ(to_hex(ed25519_sign(fixed<32>(seed2), message)),
            "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f"
            "3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00");
}

TEST(Ed25519, PassesWycheproofVerification) {
  QUELT_LOAD_WYCHEPROOF_OR_SKIP(suite, "ed25519_test.json");
  int checked = 0;
  for (const auto& group : suite.at("testGroups")) {
    // The key belongs to the group and is shared by all its tests.
    const auto public_key = from_hex(group.at("publicKey").at("pk"));
    for (const auto& test : group.at("tests")) {
      const auto message = from_hex(test.at("msg"));
      const auto signature = from_hex(test.at("sig"));
      const bool valid = test.at("result") == "valid";
      // The verifier takes exactly 64 bytes, so other lengths cannot be passed to it. The check
      // must come before fixed, which would otherwise view past the end of a shorter signature.
      // Such vectors must be marked invalid and are not counted.
      if (signature.size() != kEd25519SignatureSize) {
        EXPECT_FALSE(valid) << describe(test);
        continue;
      }
      EXPECT_EQ(ed25519_verify(fixed<32>(public_key), message, fixed<64>(signature)), valid)
          << describe(test);
      ++checked;
    }
  }
  EXPECT_GT(checked, 100);
}

}  // namespace
}  // namespace quelt::device
