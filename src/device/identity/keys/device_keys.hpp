#pragma once
// The device identity in usable form: the signing key with its public half, the ML-KEM
// decapsulation key, the X25519 key pair, and the public bytes the service is given. Held in
// memory only, for the length of one command; its secrets live in wiped buffers, so releasing
// it wipes them.
//
// Pure functions; safe on any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "crypto/mlkem/mlkem.hpp"
#include "device/crypto/curve25519.hpp"
#include "device/identity/stored_identity.hpp"
#include "platform/random.hpp"
#include "util/result.hpp"
#include "util/secret_bytes.hpp"
#include "util/uuid.hpp"

namespace quelt::device {

// A stored ML-KEM decapsulation key of another length than 2,400 bytes.
inline constexpr std::string_view kSliceConversionFailed = "could not convert slice to array";

struct DeviceKeys {
  std::optional<Uuid> device_id;
  SecretBytes ed25519_seed;  // 32 bytes
  std::array<std::uint8_t, kEd25519PublicKeySize> ed25519_public{};
  mlkem::DecapsulationKey mlkem_decapsulation_key;
  std::vector<std::uint8_t> mlkem_pk_bytes;  // as stored, whatever its length
  SecretBytes x25519_secret;                 // 32 bytes, as drawn (clamped when used)
  std::array<std::uint8_t, kX25519KeySize> x25519_public{};

  std::span<const std::uint8_t, kEd25519SeedSize> ed25519_seed_span() const {
    return std::span<const std::uint8_t, kEd25519SeedSize>(ed25519_seed.data(), kEd25519SeedSize);
  }
  std::span<const std::uint8_t, kX25519KeySize> x25519_secret_span() const {
    return std::span<const std::uint8_t, kX25519KeySize>(x25519_secret.data(), kX25519KeySize);
  }
};

// The usable keys of a stored record: public halves derived, the decapsulation key taken as
// it is (its embedded encapsulation key is not compared with mlkem_pk_bytes). Fails with
// kSliceConversionFailed when a key field has the wrong length.
Result<DeviceKeys> device_keys_from_record(const StoredIdentity& identity);

// A new identity, not bound to an account: an Ed25519 seed, ML-KEM-768 keys generated from
// two seeds d and z, and an X25519 secret, all drawn from `random`.
StoredIdentity generate_identity(platform::RandomSource& random);

}  // namespace quelt::device
