#pragma once
// ML-KEM-768: the module-lattice key-encapsulation mechanism with k = 3,
// eta1 = eta2 = 2, du = 10, dv = 4. Written over OpenSSL's SHA3-256, SHA3-512, SHAKE128 and
// SHAKE256.
//
// The device keeps an ML-KEM-768 key pair in its identity: it generates it once from two
// 32-byte seeds and decapsulates the ciphertexts of vault envelopes. Encapsulation serves the
// tests and benchmarks (and any peer-side use).
//
// Secrets (the decapsulation key, shared secrets, seeds and every intermediate that depends on
// them) live in wiped buffers. Decapsulation runs in time independent of the secret key and of
// whether the ciphertext is valid: a ciphertext made for other keys yields the implicit
// rejection key J(z || c), never an error.
//
// Pure functions; safe on any thread. A failure inside OpenSSL's hash functions (which cannot
// happen with valid inputs) stops the program.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "util/secret_bytes.hpp"

namespace quelt::mlkem {

inline constexpr std::size_t kSeedSize = 32;
inline constexpr std::size_t kEncapsulationKeySize = 1184;
inline constexpr std::size_t kDecapsulationKeySize = 2400;
inline constexpr std::size_t kCiphertextSize = 1088;
inline constexpr std::size_t kSharedSecretSize = 32;

struct KeyPair {
  std::vector<std::uint8_t> encapsulation_key;  // 1184 bytes
  SecretBytes decapsulation_key;                // 2400 bytes
};

// ML-KEM.KeyGen_internal(d, z): deterministic key generation from the two seeds.
KeyPair keygen_internal(std::span<const std::uint8_t, kSeedSize> d,
                        std::span<const std::uint8_t, kSeedSize> z);

struct Encapsulation {
  std::vector<std::uint8_t> ciphertext;  // 1088 bytes
  SecretBytes shared_secret;             // 32 bytes
};

// ML-KEM.Encaps_internal(ek, m) after the encapsulation key's input checks: nothing when the
// key is not 1184 bytes or a coefficient of its vector is not reduced modulo q.
std::optional<Encapsulation> encaps_internal(std::span<const std::uint8_t> encapsulation_key,
                                             std::span<const std::uint8_t, kSeedSize> m);

// A decapsulation key in its standard encoding: dk_PKE | ek | H(ek) | z. Only the length is
// checked when it is made; keys come from the device's own authenticated storage.
class DecapsulationKey {
 public:
  // Nothing unless `bytes` is exactly 2400 bytes long.
  static std::optional<DecapsulationKey> from_bytes(std::span<const std::uint8_t> bytes);

  std::span<const std::uint8_t, kDecapsulationKeySize> bytes() const {
    return std::span<const std::uint8_t, kDecapsulationKeySize>(bytes_.data(), bytes_.size());
  }

 private:
  explicit DecapsulationKey(SecretBytes bytes) : bytes_(std::move(bytes)) {}
  SecretBytes bytes_;
};

// ML-KEM.Decaps_internal(dk, c) with implicit rejection: the 32-byte shared secret.
SecretBytes decaps(const DecapsulationKey& key,
                   std::span<const std::uint8_t, kCiphertextSize> ciphertext);

}  // namespace quelt::mlkem
