#pragma once
// XChaCha20-Poly1305 (an HChaCha20 subkey from the key and the first 16 nonce bytes, then the
// ChaCha20-Poly1305 AEAD with 4 zero bytes and the last 8 nonce bytes as its nonce) through
// libsodium, which wipes its subkey and keystream state before returning.
// Pure functions; safe on any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "util/secret_bytes.hpp"

namespace quelt::device {

inline constexpr std::size_t kXChaChaKeySize = 32;
inline constexpr std::size_t kXChaChaNonceSize = 24;
inline constexpr std::size_t kXChaChaTagSize = 16;
// Plaintexts of this many bytes or more are refused: the block counter would run past
// 2^32 - 1 blocks of 64 bytes.
inline constexpr std::uint64_t kXChaChaPlaintextLimit = (std::uint64_t{1} << 38) - 64;

// Encrypts `plaintext` into `out`, which must be exactly plaintext.size() + 16 bytes: the
// ciphertext followed by the tag. Returns false, writing nothing, when the plaintext reaches
// kXChaChaPlaintextLimit; the limit is checked before the library is called.
bool xchacha20poly1305_encrypt_into(std::span<std::uint8_t> out,
                                    std::span<const std::uint8_t, kXChaChaKeySize> key,
                                    std::span<const std::uint8_t, kXChaChaNonceSize> nonce,
                                    std::span<const std::uint8_t> aad,
                                    std::span<const std::uint8_t> plaintext);

// Verifies and decrypts ciphertext-then-tag. Nothing (and no partial plaintext) when the input
// is shorter than the tag or authentication fails.
std::optional<SecretBytes> xchacha20poly1305_decrypt(
    std::span<const std::uint8_t, kXChaChaKeySize> key,
    std::span<const std::uint8_t, kXChaChaNonceSize> nonce, std::span<const std::uint8_t> aad,
    std::span<const std::uint8_t> sealed);

}  // namespace quelt::device
