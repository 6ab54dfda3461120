/*
 * Builds vault envelopes from a recipient's public keys, a passphrase and a set of seeds. An
 * X25519 exchange and an ML-KEM encapsulation each give a secret, and HKDF turns the two into the
 * key that encrypts the passphrase. Version 2 also binds a hash of the public values into that key
 * and into the associated data. Sealing draws no randomness of its own, so equal inputs, seeds and
 * labels give equal bytes.
 */
#include "device/envelope_sender/envelope_sender.hpp"

#include <openssl/evp.h>

#include <stdexcept>

#include "crypto/mlkem/mlkem.hpp"
#include "device/crypto/curve25519.hpp"
#include "device/crypto/domain_labels.hpp"
#include "device/crypto/hkdf.hpp"
#include "device/crypto/system_random.hpp"
#include "device/crypto/xchacha20poly1305.hpp"
#include "util/base64.hpp"

namespace quelt::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

void append(Bytes& out, std::span<const std::uint8_t> part) {
  out.insert(out.end(), part.begin(), part.end());
}

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, 32> digest{};
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("sha256 failed");
  }
  return digest;
}

template <std::size_t N>
bool copy_exact(const Bytes& from, std::array<std::uint8_t, N>& to) {
  // The length is checked before anything is copied, so a mismatch leaves the target as it was.
  if (from.size() != N) return false;
  std::copy(from.begin(), from.end(), to.begin());
  return true;
}

}  // namespace

std::optional<EnvelopeRecipient> recipient_from_public_keys(std::string_view ed25519_pk,
                                                            std::string_view mlkem_pk,
                                                            std::string_view x25519_pk) {
  auto ed = base64::decode_url_safe_unpadded(ed25519_pk);
  auto kem = base64::decode_url_safe_unpadded(mlkem_pk);
  auto x = base64::decode_url_safe_unpadded(x25519_pk);
  EnvelopeRecipient recipient;
  if (!ed || !kem || !x || !copy_exact(*ed, recipient.ed25519_public) ||
      !copy_exact(*x, recipient.x25519_public) || kem->size() != mlkem::kEncapsulationKeySize) {
    return std::nullopt;
  }
  recipient.mlkem_public = std::move(*kem);
  return recipient;
}

EnvelopeSeeds random_envelope_seeds() {
  device::SystemRandom random;
  EnvelopeSeeds seeds;
  random.fill(seeds.ephemeral_secret);
  random.fill(seeds.mlkem_m);
  random.fill(seeds.nonce);
  return seeds;
}

SenderLabels build_labels() {
  SenderLabels labels;
  labels.v1 = device::kEnvelopeLabelV1;
  labels.v2 = device::kEnvelopeLabelV2;
  return labels;
}

std::vector<std::uint8_t> seal_vault_envelope(const EnvelopeRecipient& recipient,
                                              EnvelopeVersion version,
                                              std::span<const std::uint8_t> passphrase,
                                              const EnvelopeSeeds& seeds,
                                              const SenderLabels& labels) {
  const bool v2 = version == EnvelopeVersion::kV2;
  const std::array<std::uint8_t, 4> tag = {'Q', 'E', 'V', '2'};

  const auto ephemeral_public = device::x25519_public_key(seeds.ephemeral_secret);
  const auto x25519_secret =
      device::x25519_shared_secret(seeds.ephemeral_secret, recipient.x25519_public);
  // The recipient holds this key as a vector of no fixed length, so a malformed one first shows up
  // here and ends in an exception.
  auto encapsulation = mlkem::encaps_internal(recipient.mlkem_public, seeds.mlkem_m);
  if (!encapsulation) {
    throw std::invalid_argument("not an ML-KEM-768 encapsulation key");
  }

  // For version 1 the HKDF info is the 26-byte label alone; for version 2 the hash appended below
  // makes it 58 bytes.
  Bytes info(v2 ? labels.v2.begin() : labels.v1.begin(), v2 ? labels.v2.end() : labels.v1.end());
  Bytes aad;
  if (v2) {
    // The parts have fixed lengths and carry no separators, so their order is part of the format:
    // the opener must hash the same 2398 bytes.
    Bytes transcript;
    append(transcript, labels.v2);
    append(transcript, tag);
    append(transcript, recipient.ed25519_public);
    append(transcript, recipient.mlkem_public);
    append(transcript, recipient.x25519_public);
    append(transcript, ephemeral_public);
    append(transcript, encapsulation->ciphertext);
    const auto hash = sha256(transcript);
    append(info, hash);
    append(aad, tag);
    append(aad, hash);
  }

  // The ML-KEM secret comes first; swapping the two halves would give another key.
  Bytes ikm;
  append(ikm, encapsulation->shared_secret.bytes());
  append(ikm, x25519_secret.bytes());
  // The nonce serves twice, as the HKDF salt here and as the cipher's nonce below, and travels
  // unencrypted so that the opener can do the same.
  auto key = device::hkdf(device::HmacHash::kSha256, seeds.nonce, ikm, info, 32);
  if (!key) {
    throw std::runtime_error("hkdf failed");
  }

  Bytes envelope;
  if (v2) append(envelope, tag);
  append(envelope, ephemeral_public);
  append(envelope, encapsulation->ciphertext);
  append(envelope, seeds.nonce);
  // The sealed text is 16 bytes longer than the passphrase, so a 6-byte passphrase makes an
  // envelope of 1166 bytes in version 1 and 1170 in version 2.
  Bytes sealed(passphrase.size() + device::kXChaChaTagSize);
  device::xchacha20poly1305_encrypt_into(sealed, std::span<const std::uint8_t, 32>(key->data(), 32),
                                         seeds.nonce, aad, passphrase);
  append(envelope, sealed);
  return envelope;
}

}  // namespace quelt::testing
