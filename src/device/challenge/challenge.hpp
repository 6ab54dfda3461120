#pragma once
// Signing the service's login challenge: a 32-byte nonce, prefixed with the challenge label of
// the requested version (domain_labels.hpp), signed with the identity's Ed25519 key.
//
//   version  signed message
//   none     label v1 (25 bytes) | nonce     57 bytes
//   2        label v2 (26 bytes, its last byte zero) | nonce   58 bytes
//
// device_sign_challenge checks, in this order and before the identity is touched: the page
// guard, the nonce's base64 (the decoder's text), its length ("invalid challenge"), the
// version ("unsupported challenge version" for anything but none and 2, 1 included). Then it
// loads or creates the identity and answers the 64-byte signature as unpadded URL-safe base64
// (86 characters).
//
// Threads: the store's queue (the identity's files).

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "device/identity/keys/device_keys.hpp"
#include "device/storage/device_context.hpp"
#include "platform/window.hpp"
#include "util/result.hpp"

namespace quelt::device {

inline constexpr std::size_t kChallengeNonceSize = 32;
inline constexpr std::string_view kInvalidChallenge = "invalid challenge";
inline constexpr std::string_view kInvalidChallengeNonce = "invalid challenge nonce";
inline constexpr std::string_view kUnsupportedChallengeVersion = "unsupported challenge version";

// Label v1 followed by the nonce; fails with "invalid challenge nonce" unless it is 32 bytes.
Result<std::vector<std::uint8_t>> device_challenge_message(std::span<const std::uint8_t> nonce);

// The message of a version (none or 2) for a 32-byte nonce; "unsupported challenge version"
// for any other version.
Result<std::vector<std::uint8_t>> challenge_message(std::span<const std::uint8_t> nonce,
                                                    std::optional<std::uint8_t> version);

// The Ed25519 signature of the message with the identity's key.
std::array<std::uint8_t, kEd25519SignatureSize> sign_challenge_message(
    const DeviceKeys& keys, std::span<const std::uint8_t> message);

// The command's body: guard, argument checks, identity, signature in base64.
Result<std::string> device_sign_challenge(DeviceContext& device, platform::Window& caller,
                                          std::string_view nonce_b64,
                                          std::optional<std::uint8_t> signature_version);

}  // namespace quelt::device
