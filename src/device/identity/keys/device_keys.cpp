/*
 * Turns a stored key record into usable keys, and draws new records from a random source. Both
 * directions meet in StoredIdentity: generate_identity gives the Ed25519 and X25519 secrets the
 * lengths that device_keys_from_record checks, so a new record is converted by the same path as a
 * loaded one. The Ed25519 and X25519 public halves are not in the record and are derived at
 * conversion, while the ML-KEM public bytes are copied from it.
 */
#include "device/identity/keys/device_keys.hpp"

namespace quelt::device {

Result<DeviceKeys> device_keys_from_record(const StoredIdentity& identity) {
  // The fixed-extent spans below require exactly these lengths; building one over a buffer of
  // another size is undefined behavior, so this check has to come first.
  if (identity.ed25519_sk_bytes.size() != kEd25519SeedSize ||
      identity.x25519_sk_bytes.size() != kX25519KeySize) {
    return fail(std::string(kSliceConversionFailed), ErrorKind::kInternal);
  }
  auto decapsulation = mlkem::DecapsulationKey::from_bytes(identity.mlkem_sk_bytes.bytes());
  if (!decapsulation) {
    return fail(std::string(kSliceConversionFailed), ErrorKind::kInternal);
  }
  const std::span<const std::uint8_t, kEd25519SeedSize> seed(identity.ed25519_sk_bytes.data(),
                                                             kEd25519SeedSize);
  const std::span<const std::uint8_t, kX25519KeySize> x_secret(identity.x25519_sk_bytes.data(),
                                                               kX25519KeySize);
  const auto pk = identity.mlkem_pk_bytes.bytes();
  return DeviceKeys{
      .device_id = identity.device_id,
      .ed25519_seed = identity.ed25519_sk_bytes.clone(),
      .ed25519_public = ed25519_public_key(seed),
      .mlkem_decapsulation_key = std::move(*decapsulation),
      .mlkem_pk_bytes = std::vector<std::uint8_t>(pk.begin(), pk.end()),
      .x25519_secret = identity.x25519_sk_bytes.clone(),
      .x25519_public = x25519_public_key(x_secret),
  };
}

StoredIdentity generate_identity(platform::RandomSource& random) {
  StoredIdentity identity;
  identity.ed25519_sk_bytes = SecretBytes(kEd25519SeedSize);
  random.fill(identity.ed25519_sk_bytes.mutable_bytes());

  // Both seeds share one buffer so that one fill draws them; the two spans below split it at
  // kSeedSize.
  SecretBytes seeds(2 * mlkem::kSeedSize);  // d then z
  random.fill(seeds.mutable_bytes());
  auto pair = mlkem::keygen_internal(
      std::span<const std::uint8_t, mlkem::kSeedSize>(seeds.data(), mlkem::kSeedSize),
      std::span<const std::uint8_t, mlkem::kSeedSize>(seeds.data() + mlkem::kSeedSize,
                                                      mlkem::kSeedSize));
  identity.mlkem_sk_bytes = std::move(pair.decapsulation_key);
  identity.mlkem_pk_bytes = SecretBytes(pair.encapsulation_key);

  identity.x25519_sk_bytes = SecretBytes(kX25519KeySize);
  random.fill(identity.x25519_sk_bytes.mutable_bytes());
  return identity;
}

}  // namespace quelt::device
