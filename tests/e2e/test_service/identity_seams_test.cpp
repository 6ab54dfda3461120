// The filled seams against the device's own code: an envelope the service seals opens with the
// device's opener to the passphrase, and a challenge the device signs passes the service's
// check, while a signature by another key, of another nonce or garbled does not.

#include "e2e/test_service/identity_seams.hpp"

#include <gtest/gtest.h>

#include "device/challenge/challenge.hpp"
#include "device/envelope/vault_envelope.hpp"
#include "device/identity/fixed_identity.hpp"
#include "util/base64.hpp"

namespace quelt::test_service {
namespace {

// Encodes the keys the way the page posts them, so the tests also exercise the seams' own
// decoding.
DevicePublicKeys published(const device::DeviceKeys& keys, std::vector<int> versions) {
  return DevicePublicKeys{base64::encode_url_safe_unpadded(keys.ed25519_public),
                          base64::encode_url_safe_unpadded(keys.mlkem_pk_bytes),
                          base64::encode_url_safe_unpadded(keys.x25519_public),
                          std::move(versions)};
}

TEST(IdentitySeams, SealedEnvelopesOpenOnTheDeviceInBothVersions) {
  const auto keys = device::testing::fixed_keys(7);
  auto sealer = test_sender_envelope_sealer();
  // The two lists reach both branches of the sealer: {1} gives a kV1 envelope, {1, 2} a kV2 one.
  for (const auto& versions : {std::vector<int>{1}, std::vector<int>{1, 2}}) {
    const auto sealed = sealer->seal(published(keys, versions), "correct horse");
    ASSERT_TRUE(sealed.has_value()) << sealed.error().text;
    const auto bytes = base64::decode_url_safe_unpadded(*sealed);
    ASSERT_TRUE(bytes.has_value());
    const auto opened = device::open_vault_envelope(keys, *bytes);
    ASSERT_TRUE(opened.has_value()) << opened.error().text;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(opened->data()), opened->size()),
              "correct horse");
  }
  auto bad = published(keys, {2});
  // Valid base64, but only three bytes long, so the sealer must fail on the key's size and not on
  // its alphabet.
  bad.mlkem_pk = "AAAA";
  EXPECT_FALSE(sealer->seal(bad, "x").has_value());
}

TEST(IdentitySeams, OnlyTheDevicesSignatureOfThisNoncePasses) {
  const auto keys = device::testing::fixed_keys(7);
  const auto other = device::testing::fixed_keys(99);
  const std::vector<std::uint8_t> nonce(32, 0x5A);
  const std::vector<std::uint8_t> other_nonce(32, 0x5B);
  // Signs as the device does, for version 2, which must match the version `check` passes to the
  // verifier.
  const auto sign = [](const device::DeviceKeys& signer, const std::vector<std::uint8_t>& bytes) {
    const auto message = device::challenge_message(bytes, std::uint8_t{2});
    return base64::encode_url_safe_unpadded(device::sign_challenge_message(signer, *message));
  };
  const auto key = base64::encode_url_safe_unpadded(keys.ed25519_public);
  const auto nonce_text = base64::encode_url_safe_unpadded(nonce);
  auto verifier = ed25519_challenge_verifier();
  // Folds the Result into three words, so that an expectation tells a check that could not run
  // from one that said no.
  const auto check = [&verifier](const std::string& signer_key, const std::string& nonce_b64,
                                 const std::string& signature) -> std::string {
    const auto valid = verifier->verify(signer_key, nonce_b64, signature, 2);
    return !valid ? "error" : *valid ? "valid" : "invalid";
  };
  EXPECT_EQ(check(key, nonce_text, sign(keys, nonce)), "valid");
  EXPECT_EQ(check(key, nonce_text, sign(other, nonce)), "invalid");
  EXPECT_EQ(check(key, nonce_text, sign(keys, other_nonce)), "invalid");
  EXPECT_EQ(check(key, nonce_text, "not base64!"), "invalid");
  // A 64-byte signature is 86 characters unpadded. Without the first four, 82 remain and decode to
  // 61 bytes, so the length test rejects it before libsodium sees it.
  EXPECT_EQ(check(key, nonce_text, sign(keys, nonce).substr(4)), "invalid");
  // The signature is good here. The key text fails to decode to a full key, which makes it an
  // error and not "invalid".
  EXPECT_EQ(check("short", nonce_text, sign(keys, nonce)), "error");
}

}  // namespace
}  // namespace quelt::test_service
