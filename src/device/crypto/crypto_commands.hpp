#pragma once
// Bodies of the five cryptographic commands: HKDF, PBKDF2, HMAC-SHA-256 and AES-256-GCM over
// bytes the page supplies. Pure functions of their arguments: no device key, no file, no
// state, no page guard. The command table decodes the JSON arguments (byte strings arrive as
// arrays of byte values), calls these, and answers the bytes as an array or the failure text
// unchanged. Results that may be key material come back in wiped buffers.
//
// Hash names: `hash` is compared after full Unicode upper-casing, so "sha-256" is accepted and
// "SHA256" or " SHA-256" are not. Texts quote `hash` exactly as the caller wrote it.
//
// Failure texts (kind kInvalidInput), in each body's order of checks:
//   crypto_hkdf:   "bits must be a non-zero multiple of 8, got {bits}"
//                  "unsupported hash: {hash}"                      (SHA-256 and SHA-512 only)
//                  "bits {bits} exceeds maximum of {max} for {hash}"  (255 hash lengths)
//   crypto_pbkdf2: "iterations must be greater than 0"
//                  "bits must be a non-zero multiple of 8, got {bits}"
//                  "iterations {iterations} exceeds maximum of 2000000"
//                  "bits {bits} exceeds maximum of 4096"
//                  "unsupported hash: {hash}"                      (SHA-256, SHA-384, SHA-512)
//   crypto_hmac_sign: never fails.
//   crypto_aes_gcm_encrypt / _decrypt:
//                  "aes-gcm iv must be 12 bytes"
//                  "Invalid Length"                               (key not 32 bytes)
//                  "aead::Error"  (beyond GCM's limits; decrypt: under 16 bytes, bad tag)
// The AES key schedule lives in the cipher context, which OpenSSL wipes when it is freed, on
// every way out.
//
// Run on the event-loop thread by the command table; they share nothing and are safe anywhere.
// The bounds above cap the work one call can do (PBKDF2 is the slow one).

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "util/result.hpp"
#include "util/secret_bytes.hpp"

namespace quelt::device {

// `bits` / 8 bytes of HKDF-<hash>(salt, keyMaterial, info). An empty salt means no salt.
Result<SecretBytes> crypto_hkdf(std::span<const std::uint8_t> key_material,
                                std::span<const std::uint8_t> salt,
                                std::span<const std::uint8_t> info, std::string_view hash,
                                std::uint32_t bits);

// `bits` / 8 bytes of PBKDF2-HMAC-<hash>. Empty passwords and salts are allowed.
Result<SecretBytes> crypto_pbkdf2(std::span<const std::uint8_t> password,
                                  std::span<const std::uint8_t> salt, std::uint32_t iterations,
                                  std::string_view hash, std::uint32_t bits);

// The 32-byte HMAC-SHA-256 of `data` under `key` (any length).
Result<std::vector<std::uint8_t>> crypto_hmac_sign(std::span<const std::uint8_t> key,
                                                   std::span<const std::uint8_t> data);

// Ciphertext followed by the 16-byte tag. An absent `aad` is passed as an empty span.
Result<std::vector<std::uint8_t>> crypto_aes_gcm_encrypt(std::span<const std::uint8_t> key,
                                                         std::span<const std::uint8_t> iv,
                                                         std::span<const std::uint8_t> data,
                                                         std::span<const std::uint8_t> aad);

// `data` is the ciphertext followed by the 16-byte tag; returns the plaintext. An absent
// `aad` is passed as an empty span.
Result<SecretBytes> crypto_aes_gcm_decrypt(std::span<const std::uint8_t> key,
                                           std::span<const std::uint8_t> iv,
                                           std::span<const std::uint8_t> data,
                                           std::span<const std::uint8_t> aad);

}  // namespace quelt::device
