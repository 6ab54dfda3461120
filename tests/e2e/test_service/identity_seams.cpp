/*
 * Decodes the base64 texts a page posts, runs the cryptography on the bytes and hands back an
 * envelope text or a verdict. Neither class keeps state between calls, so one instance can serve
 * several devices in any order. Input the operation cannot start from becomes a failed Result,
 * while a signature that is malformed or does not match is an ordinary false.
 */
#include "e2e/test_service/identity_seams.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdint>

#include "device/challenge/challenge.hpp"
#include "device/envelope_sender/envelope_sender.hpp"
#include "util/base64.hpp"

namespace quelt::test_service {
namespace {

class TestSenderSealer final : public EnvelopeSealer {
 public:
  Result<std::string> seal(const DevicePublicKeys& keys, std::string_view passphrase) override {
    const auto recipient =
        testing::recipient_from_public_keys(keys.ed25519_pk, keys.mlkem_pk, keys.x25519_pk);
    if (!recipient) return fail("the device's public keys do not decode");
    // Version 2 wins whenever the device lists it: {1, 2} seals as kV2. A list without 2 seals as
    // kV1, even an empty one.
    const bool v2 = std::find(keys.envelope_versions.begin(), keys.envelope_versions.end(), 2) !=
                    keys.envelope_versions.end();
    const auto bytes =
        std::span(reinterpret_cast<const std::uint8_t*>(passphrase.data()), passphrase.size());
    const auto envelope = testing::seal_vault_envelope(
        *recipient, v2 ? testing::EnvelopeVersion::kV2 : testing::EnvelopeVersion::kV1, bytes,
        testing::random_envelope_seeds());
    return base64::encode_url_safe_unpadded(envelope);
  }
};

class Ed25519Verifier final : public ChallengeVerifier {
 public:
  Result<bool> verify(std::string_view ed25519_pk, std::string_view nonce,
                      std::string_view signature, int version) override {
    const auto key = base64::decode_url_safe_unpadded(ed25519_pk);
    const auto nonce_bytes = base64::decode_url_safe_unpadded(nonce);
    const auto signature_bytes = base64::decode_url_safe_unpadded(signature);
    // The length test has to come before the check below: libsodium takes the key as a bare
    // pointer and reads crypto_sign_PUBLICKEYBYTES from it.
    if (!key || key->size() != crypto_sign_PUBLICKEYBYTES || !nonce_bytes) {
      return fail("the device's key or the nonce does not decode");
    }
    // A garbled or cut signature is a wrong answer from the device, hence false and not a failure.
    if (!signature_bytes || signature_bytes->size() != crypto_sign_BYTES) return false;
    // Version 0 builds the message with no version at all.
    const auto message = device::challenge_message(
        *nonce_bytes, version == 0
                          ? std::nullopt
                          : std::optional<std::uint8_t>(static_cast<std::uint8_t>(version)));
    if (!message) return fail(message.error());
    // libsodium returns 0 for a signature that matches and -1 otherwise.
    return crypto_sign_verify_detached(signature_bytes->data(), message->data(), message->size(),
                                       key->data()) == 0;
  }
};

}  // namespace

std::unique_ptr<EnvelopeSealer> test_sender_envelope_sealer() {
  return std::make_unique<TestSenderSealer>();
}

std::unique_ptr<ChallengeVerifier> ed25519_challenge_verifier() {
  return std::make_unique<Ed25519Verifier>();
}

}  // namespace quelt::test_service
