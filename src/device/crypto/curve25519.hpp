#pragma once
// X25519 and Ed25519 (the plain variant: no pre-hashing, no context) through libsodium.
// Pure functions; safe on any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "util/secret_bytes.hpp"

namespace quelt::device {

inline constexpr std::size_t kX25519KeySize = 32;
inline constexpr std::size_t kEd25519SeedSize = 32;
inline constexpr std::size_t kEd25519PublicKeySize = 32;
inline constexpr std::size_t kEd25519SignatureSize = 64;

// X25519 of the (clamped) secret and the base point 9.
std::array<std::uint8_t, kX25519KeySize> x25519_public_key(
    std::span<const std::uint8_t, kX25519KeySize> secret);

// X25519 of the (clamped) secret and the peer's public value. The result is used as it comes:
// an all-zero shared secret (a low-order peer value) is returned, not refused.
SecretBytes x25519_shared_secret(std::span<const std::uint8_t, kX25519KeySize> secret,
                                 std::span<const std::uint8_t, kX25519KeySize> peer_public);

// The public key of the 32-byte secret seed.
std::array<std::uint8_t, kEd25519PublicKeySize> ed25519_public_key(
    std::span<const std::uint8_t, kEd25519SeedSize> seed);

std::array<std::uint8_t, kEd25519SignatureSize> ed25519_sign(
    std::span<const std::uint8_t, kEd25519SeedSize> seed, std::span<const std::uint8_t> message);

bool ed25519_verify(std::span<const std::uint8_t, kEd25519PublicKeySize> public_key,
                    std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t, kEd25519SignatureSize> signature);

}  // namespace quelt::device
