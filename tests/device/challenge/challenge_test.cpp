/*
 * Checks how the device signs a server's challenge with its Ed25519 identity key. The nonce
 * arrives as unpadded URL-safe base64, a version picks one of two labels, and the signature covers
 * the label followed by the 32 nonce bytes. The tests build that message themselves and verify
 * against the public key of the stored identity. They also pin the order of refusals, all of which
 * come before an identity is created.
 */
#include "device/challenge/challenge.hpp"

#include "device/crypto/domain_labels.hpp"
#include "device/identity/store/identity_store.hpp"
#include "device/storage/device_fixture.hpp"
#include "util/base64.hpp"

namespace quelt::device {
namespace {

// 32 bytes are 256 bits, which take 43 base64 characters without padding; the last one stands at
// offset 42.
const std::string kNonce = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";  // bytes 0..31

std::vector<std::uint8_t> nonce_bytes() { return base64::decode_url_safe_unpadded(kNonce).value(); }

template <std::size_t N>
std::vector<std::uint8_t> labelled(const std::array<std::uint8_t, N>& label) {
  std::vector<std::uint8_t> message(label.begin(), label.end());
  const auto nonce = nonce_bytes();
  message.insert(message.end(), nonce.begin(), nonce.end());
  return message;
}

class ChallengeTest : public testing::DeviceFixture {
 protected:
  Result<std::string> sign(const std::string& nonce, std::optional<std::uint8_t> version) {
    return device_sign_challenge(device_, main_, nonce, version);
  }
  bool verifies(const std::string& signature_b64, std::span<const std::uint8_t> message) {
    auto keys = ensure_device_identity(device_).value();
    auto signature = base64::decode_url_safe_unpadded(signature_b64).value();
    // The fixed-size span below requires exactly this many bytes; building it from a shorter
    // signature would be undefined behaviour.
    if (signature.size() != kEd25519SignatureSize) return false;
    return ed25519_verify(keys.ed25519_public, message,
                          std::span<const std::uint8_t, kEd25519SignatureSize>(
                              signature.data(), kEd25519SignatureSize));
  }
  platform::memory::MemoryWindow main_{"main"};
};

TEST_F(ChallengeTest, BothVersionsSignTheirLabelledMessage) {
  static_assert(kChallengeLabelV2.back() == 0, "the second label ends in a zero byte");
  auto v1 = sign(kNonce, std::nullopt);
  ASSERT_TRUE(v1) << v1.error().text;
  // A signature of 64 bytes encodes to 86 characters without padding.
  EXPECT_EQ(v1->size(), 86U);
  EXPECT_EQ(v1->find_first_of("=+/"), std::string::npos);
  EXPECT_TRUE(verifies(*v1, labelled(kChallengeLabelV1)));
  // The label is what keeps the versions apart: a signature made for one must not pass for the
  // other.
  EXPECT_FALSE(verifies(*v1, labelled(kChallengeLabelV2)));
  EXPECT_EQ(labelled(kChallengeLabelV1).size(), 57U);

  auto v2 = sign(kNonce, 2);
  ASSERT_TRUE(v2);
  EXPECT_TRUE(verifies(*v2, labelled(kChallengeLabelV2)));
  EXPECT_EQ(labelled(kChallengeLabelV2).size(), 58U);
  // Ed25519 is deterministic: the same nonce and version give the same signature.
  EXPECT_EQ(sign(kNonce, std::nullopt).value(), *v1);
  EXPECT_EQ(sign(kNonce, 2).value(), *v2);
}

TEST_F(ChallengeTest, RefusalsComeInOrderAndNeverTouchTheIdentity) {
  const std::string short_nonce = base64::encode_url_safe_unpadded(std::vector<std::uint8_t>(31));
  const std::string long_nonce = base64::encode_url_safe_unpadded(std::vector<std::uint8_t>(33));
  struct Case {
    std::string nonce;
    std::optional<std::uint8_t> version;
    std::string text;
  };
  // Decoding comes first, then the length, then the version. The row with a 31-byte nonce and
  // version 1 is wrong in both ways and reports the nonce; version 1 is refused even with a good
  // nonce, as the first label is chosen by giving no version.
  const std::vector<Case> cases = {
      {kNonce + "=", std::nullopt, "Invalid padding"},
      {"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh+", std::nullopt,
       "Invalid symbol 43, offset 42."},
      {"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh/", 2, "Invalid symbol 47, offset 42."},
      {short_nonce, std::nullopt, "invalid challenge"},
      {long_nonce, 2, "invalid challenge"},
      {short_nonce, 1, "invalid challenge"},
      {kNonce, 1, "unsupported challenge version"},
      {kNonce, 0, "unsupported challenge version"},
      {kNonce, 3, "unsupported challenge version"},
      {kNonce, 255, "unsupported challenge version"},
  };
  for (const auto& c : cases) {
    auto signed_ = sign(c.nonce, c.version);
    ASSERT_FALSE(signed_) << c.nonce;
    EXPECT_EQ(signed_.error().text, c.text) << c.nonce;
  }
  main_.url = "https://mail.quelt.invalid/";
  // Nonce and version are both bad here, but the page check answers before either is looked at.
  EXPECT_EQ(sign("not base64 at all", 9).error().text, "command not available on this page");
  EXPECT_FALSE(exists("device_identity.bin"));
  EXPECT_EQ(store_.size(), 0U);

  // A valid call creates the identity it signs with.
  main_.url = "quelt-app://localhost/";
  ASSERT_TRUE(sign(kNonce, std::nullopt));
  EXPECT_TRUE(exists("device_identity.bin"));
}

TEST_F(ChallengeTest, TheMessageBuilderInsistsOnItsNonce) {
  // The builder takes raw bytes and checks the length itself, with its own error text.
  EXPECT_EQ(device_challenge_message(std::vector<std::uint8_t>(31)).error().text,
            "invalid challenge nonce");
  EXPECT_EQ(device_challenge_message(nonce_bytes()).value(), labelled(kChallengeLabelV1));
}

}  // namespace
}  // namespace quelt::device
