#pragma once
// HMAC and HKDF over libsodium's HMAC-SHA-256 and HMAC-SHA-512. Keys of any length,
// the empty key included. Pure functions; safe on any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "util/result.hpp"
#include "util/secret_bytes.hpp"

namespace quelt::device {

enum class HmacHash { kSha256, kSha512 };

// Output size of the hash in bytes (32 or 64).
std::size_t hash_size(HmacHash hash);

std::array<std::uint8_t, 32> hmac_sha256(std::span<const std::uint8_t> key,
                                         std::span<const std::uint8_t> data);

// Extract with `salt` (empty: the hash length in zero bytes, which HMAC treats alike) and
// `ikm`, then expand with `info` to `length` bytes. Fails with "hkdf output length too large"
// when `length` exceeds 255 hash lengths; callers that take the length from outside check it
// first with their own text.
Result<SecretBytes> hkdf(HmacHash hash, std::span<const std::uint8_t> salt,
                         std::span<const std::uint8_t> ikm, std::span<const std::uint8_t> info,
                         std::size_t length);

}  // namespace quelt::device
