/*
 * Turns a nonce into a labelled message and signs it with the device identity's key. The command
 * entry point guards the page, decodes the nonce, builds the message, and only then asks for the
 * identity, so a refused request does not create one.
 */
#include "device/challenge/challenge.hpp"

#include "device/crypto/b64_arg.hpp"
#include "device/crypto/domain_labels.hpp"
#include "device/identity/store/identity_store.hpp"
#include "device/page_guard/page_guard.hpp"
#include "util/base64.hpp"

namespace quelt::device {
namespace {

// The label in front keeps a signature over one version's message from verifying as one over the
// bare nonce or over the other version's message.
template <std::size_t N>
std::vector<std::uint8_t> labelled(const std::array<std::uint8_t, N>& label,
                                   std::span<const std::uint8_t> nonce) {
  std::vector<std::uint8_t> message;
  message.reserve(N + nonce.size());
  message.insert(message.end(), label.begin(), label.end());
  message.insert(message.end(), nonce.begin(), nonce.end());
  return message;
}

}  // namespace

Result<std::vector<std::uint8_t>> device_challenge_message(std::span<const std::uint8_t> nonce) {
  if (nonce.size() != kChallengeNonceSize) {
    return fail(std::string(kInvalidChallengeNonce));
  }
  return labelled(kChallengeLabelV1, nonce);
}

Result<std::vector<std::uint8_t>> challenge_message(std::span<const std::uint8_t> nonce,
                                                    std::optional<std::uint8_t> version) {
  if (!version) {
    return device_challenge_message(nonce);
  }
  // Version 1 is refused too; label v1 is reached by leaving the version out. The version is
  // judged before the length here, so version 3 with a short nonce reports the version.
  if (*version != 2) {
    return fail(std::string(kUnsupportedChallengeVersion));
  }
  if (nonce.size() != kChallengeNonceSize) {
    return fail(std::string(kInvalidChallengeNonce));
  }
  return labelled(kChallengeLabelV2, nonce);
}

std::array<std::uint8_t, kEd25519SignatureSize> sign_challenge_message(
    const DeviceKeys& keys, std::span<const std::uint8_t> message) {
  return ed25519_sign(keys.ed25519_seed_span(), message);
}

Result<std::string> device_sign_challenge(DeviceContext& device, platform::Window& caller,
                                          std::string_view nonce_b64,
                                          std::optional<std::uint8_t> signature_version) {
  if (auto allowed = require_main_app_page(caller); !allowed) {
    return fail(std::move(allowed.error()));
  }
  auto nonce = decode_b64_arg(nonce_b64);
  if (!nonce) {
    return fail(std::move(nonce.error()));
  }
  // challenge_message checks the length again, but with another text. Because of this test a
  // 31-byte nonce answers "invalid challenge", whatever the version.
  if (nonce->size() != kChallengeNonceSize) {
    return fail(std::string(kInvalidChallenge));
  }
  auto message = challenge_message(nonce->bytes(), signature_version);
  if (!message) {
    return fail(std::move(message.error()));
  }
  auto keys = ensure_device_identity(device);
  if (!keys) {
    return fail(std::move(keys.error()));
  }
  return base64::encode_url_safe_unpadded(sign_challenge_message(*keys, *message));
}

}  // namespace quelt::device
