/*
 * Wraps libsodium's combined-mode XChaCha20-Poly1305 calls, in which ciphertext and tag form one
 * contiguous run. Both directions check sizes first, then make sure that the library is
 * initialised, then call it. Key and nonce lengths are fixed by the span types, so only the
 * variable lengths are tested at run time.
 */
#include "device/crypto/xchacha20poly1305.hpp"

#include <cstdlib>

#include <sodium.h>

#include "device/crypto/sodium_ready.hpp"

namespace quelt::device {

bool xchacha20poly1305_encrypt_into(std::span<std::uint8_t> out,
                                    std::span<const std::uint8_t, kXChaChaKeySize> key,
                                    std::span<const std::uint8_t, kXChaChaNonceSize> nonce,
                                    std::span<const std::uint8_t> aad,
                                    std::span<const std::uint8_t> plaintext) {
  if (plaintext.size() >= kXChaChaPlaintextLimit) {
    return false;
  }
  // libsodium gets only a pointer for the output, so a buffer that is too short would be overrun.
  if (out.size() != plaintext.size() + kXChaChaTagSize) {
    std::abort();  // a caller sized its buffer wrongly: a bug, not an input
  }
  detail::ensure_sodium_ready();
  unsigned long long written = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(out.data(), &written, plaintext.data(),
                                             plaintext.size(), aad.data(), aad.size(), nullptr,
                                             nonce.data(), key.data());
  return true;
}

std::optional<SecretBytes> xchacha20poly1305_decrypt(
    std::span<const std::uint8_t, kXChaChaKeySize> key,
    std::span<const std::uint8_t, kXChaChaNonceSize> nonce, std::span<const std::uint8_t> aad,
    std::span<const std::uint8_t> sealed) {
  // Keeps the subtraction below from wrapping around. An input of exactly 16 bytes passes and, if
  // its tag verifies, yields an empty plaintext.
  if (sealed.size() < kXChaChaTagSize) {
    return std::nullopt;
  }
  detail::ensure_sodium_ready();
  SecretBytes plaintext(sealed.size() - kXChaChaTagSize);
  unsigned long long written = 0;
  // The null argument is the secret-nonce output, which this construction does not use. A nonzero
  // result means that the tag did not verify.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(plaintext.data(), &written, nullptr,
                                                 sealed.data(), sealed.size(), aad.data(),
                                                 aad.size(), nonce.data(), key.data()) != 0) {
    return std::nullopt;  // the buffer wipes itself
  }
  return plaintext;
}

}  // namespace quelt::device
