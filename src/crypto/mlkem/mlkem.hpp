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
#include <memory>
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

// An encapsulation key parsed once: its vector decoded, its matrix expanded and its hash
// taken, so that each encapsulation repeats none of that work.
class EncapsulationKey {
 public:
  // Nothing when the key is not 1184 bytes or a coefficient of its vector is not reduced
  // modulo q (the input checks of encapsulation).
  static std::optional<EncapsulationKey> from_bytes(std::span<const std::uint8_t> bytes);

  EncapsulationKey(EncapsulationKey&&) noexcept;
  EncapsulationKey& operator=(EncapsulationKey&&) noexcept;
  ~EncapsulationKey();

  struct Parsed;  // the decoded form, defined in mlkem.cpp
  const Parsed& parsed() const { return *parsed_; }

 private:
  explicit EncapsulationKey(std::unique_ptr<Parsed> parsed);
  std::unique_ptr<Parsed> parsed_;
  friend class DecapsulationKey;
};

// ML-KEM.Encaps_internal(ek, m) with a parsed key.
Encapsulation encaps_internal(const EncapsulationKey& key,
                              std::span<const std::uint8_t, kSeedSize> m);

// ML-KEM.Encaps_internal(ek, m) after the encapsulation key's input checks: nothing when the
// key is not 1184 bytes or a coefficient of its vector is not reduced modulo q. Parses the key
// on every call; keep an EncapsulationKey to encapsulate to one key repeatedly.
std::optional<Encapsulation> encaps_internal(std::span<const std::uint8_t> encapsulation_key,
                                             std::span<const std::uint8_t, kSeedSize> m);

// A decapsulation key in its standard encoding: dk_PKE | ek | H(ek) | z. Only the length is
// checked when it is made; keys come from the device's own authenticated storage.
//
// Made once per loaded identity: from_bytes decodes the secret vector, the public vector and
// expands the public matrix, and keeps them with the encoded bytes in memory that is wiped
// when the key goes away; each decapsulation then repeats none of that work. Move-only;
// const use from several threads at once is safe.
class DecapsulationKey {
 public:
  // Nothing unless `bytes` is exactly 2400 bytes long.
  static std::optional<DecapsulationKey> from_bytes(std::span<const std::uint8_t> bytes);

  DecapsulationKey(DecapsulationKey&&) noexcept;
  DecapsulationKey& operator=(DecapsulationKey&&) noexcept;
  ~DecapsulationKey();

  std::span<const std::uint8_t, kDecapsulationKeySize> bytes() const {
    return std::span<const std::uint8_t, kDecapsulationKeySize>(bytes_.data(), bytes_.size());
  }

  struct Expanded;  // the decoded secret vector, defined in mlkem.cpp
  const Expanded& expanded() const { return *expanded_; }
  const EncapsulationKey& encapsulation_key() const { return public_part_; }

 private:
  DecapsulationKey(SecretBytes bytes, std::unique_ptr<Expanded> expanded,
                   EncapsulationKey public_part);
  SecretBytes bytes_;
  std::unique_ptr<Expanded> expanded_;
  EncapsulationKey public_part_;  // parsed from the ek inside the key, without its checks
};

// ML-KEM.Decaps_internal(dk, c) with implicit rejection: the 32-byte shared secret.
SecretBytes decaps(const DecapsulationKey& key,
                   std::span<const std::uint8_t, kCiphertextSize> ciphertext);

}  // namespace quelt::mlkem
