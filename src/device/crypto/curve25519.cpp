#include "device/crypto/curve25519.hpp"

#include <sodium.h>

#include "device/crypto/sodium_ready.hpp"

namespace quelt::device {

std::array<std::uint8_t, kX25519KeySize> x25519_public_key(
    std::span<const std::uint8_t, kX25519KeySize> secret) {
  detail::ensure_sodium_ready();
  std::array<std::uint8_t, kX25519KeySize> public_key{};
  // Cannot fail: a clamped scalar times the base point is never the neutral element.
  crypto_scalarmult_base(public_key.data(), secret.data());
  return public_key;
}

SecretBytes x25519_shared_secret(std::span<const std::uint8_t, kX25519KeySize> secret,
                                 std::span<const std::uint8_t, kX25519KeySize> peer_public) {
  detail::ensure_sodium_ready();
  SecretBytes shared(kX25519KeySize);
  // libsodium refuses exactly the peer values for which X25519 yields all zeros (small-order
  // points, which the clamped scalar sends to the neutral element), and may leave its output
  // unwritten then. All zeros is the defined result, and it is accepted here.
  if (crypto_scalarmult(shared.data(), secret.data(), peer_public.data()) != 0) {
    secure_wipe(shared.data(), shared.size());
  }
  return shared;
}

std::array<std::uint8_t, kEd25519PublicKeySize> ed25519_public_key(
    std::span<const std::uint8_t, kEd25519SeedSize> seed) {
  detail::ensure_sodium_ready();
  std::array<std::uint8_t, kEd25519PublicKeySize> public_key{};
  SecretBytes expanded(crypto_sign_SECRETKEYBYTES);
  crypto_sign_seed_keypair(public_key.data(), expanded.data(), seed.data());
  return public_key;
}

std::array<std::uint8_t, kEd25519SignatureSize> ed25519_sign(
    std::span<const std::uint8_t, kEd25519SeedSize> seed, std::span<const std::uint8_t> message) {
  detail::ensure_sodium_ready();
  std::array<std::uint8_t, kEd25519PublicKeySize> public_key{};
  SecretBytes expanded(crypto_sign_SECRETKEYBYTES);
  crypto_sign_seed_keypair(public_key.data(), expanded.data(), seed.data());
  std::array<std::uint8_t, kEd25519SignatureSize> signature{};
  crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(),
                       expanded.data());
  return signature;
}

bool ed25519_verify(std::span<const std::uint8_t, kEd25519PublicKeySize> public_key,
                    std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t, kEd25519SignatureSize> signature) {
  detail::ensure_sodium_ready();
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(),
                                     public_key.data()) == 0;
}

}  // namespace quelt::device
