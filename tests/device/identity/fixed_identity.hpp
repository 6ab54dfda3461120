#pragma once
// Device identities made from fixed seeds, for tests that need known keys without files.

#include <array>
#include <cstdint>

#include "crypto/mlkem/mlkem.hpp"
#include "device/identity/keys/device_keys.hpp"
#include "device/identity/stored_identity.hpp"

namespace quelt::device::testing {

// Seeds counting up from `first`: the Ed25519 seed, then ML-KEM's d and z, then the X25519
// secret (32 bytes each, consecutive).
inline StoredIdentity fixed_identity(std::uint8_t first) {
  std::array<std::uint8_t, 128> seeds{};
  for (std::size_t i = 0; i < seeds.size(); ++i) {
    seeds[i] = static_cast<std::uint8_t>(first + i);
  }
  const std::span<const std::uint8_t> all(seeds);
  StoredIdentity identity;
  identity.ed25519_sk_bytes = SecretBytes(all.subspan(0, 32));
  auto pair = mlkem::keygen_internal(all.subspan<32, 32>(), all.subspan<64, 32>());
  identity.mlkem_sk_bytes = std::move(pair.decapsulation_key);
  identity.mlkem_pk_bytes = SecretBytes(pair.encapsulation_key);
  identity.x25519_sk_bytes = SecretBytes(all.subspan(96, 32));
  return identity;
}

inline DeviceKeys fixed_keys(std::uint8_t first) {
  return device_keys_from_record(fixed_identity(first)).value();
}

}  // namespace quelt::device::testing
