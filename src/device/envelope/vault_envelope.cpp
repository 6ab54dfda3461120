/*
 * Recovers a passphrase from a hybrid-encrypted envelope and stores it again under the device's
 * wrap key. Two shared secrets, one from ML-KEM and one from X25519, are joined and run through
 * HKDF to give the key for the sealed part. In version 2 a hash over the public keys and the
 * key-agreement part goes into both the HKDF info and the associated data, so a change to either
 * makes decryption fail. The command resolves the device id, opens the envelope, and only then
 * seals and writes the passphrase.
 */
#include "device/envelope/vault_envelope.hpp"

#include <algorithm>

#include <sodium.h>

#include "device/crypto/b64_arg.hpp"
#include "device/crypto/device_id.hpp"
#include "device/crypto/hkdf.hpp"
#include "device/crypto/sealed_record.hpp"
#include "device/crypto/xchacha20poly1305.hpp"
#include "device/identity/store/identity_store.hpp"
#include "device/page_guard/page_guard.hpp"
#include "device/storage/key_files.hpp"
#include "device/storage/wrap_key.hpp"

namespace quelt::device {
namespace {

constexpr std::size_t kHashSize = 32;

std::span<const std::uint8_t, kX25519KeySize> ephemeral_of(std::span<const std::uint8_t> body) {
  return body.subspan<0, kEnvelopeEphemeralSize>();
}
std::span<const std::uint8_t, mlkem::kCiphertextSize> ciphertext_of(
    std::span<const std::uint8_t> body) {
  return body.subspan<kEnvelopeCiphertextOffset, mlkem::kCiphertextSize>();
}

}  // namespace

std::array<std::uint8_t, 32> envelope_transcript_hash(const EnvelopeLabels& labels,
                                                      std::span<const std::uint8_t> ed25519_public,
                                                      std::span<const std::uint8_t> mlkem_public,
                                                      std::span<const std::uint8_t> x25519_public,
                                                      std::span<const std::uint8_t> body) {
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  const auto add = [&state](std::span<const std::uint8_t> part) {
    crypto_hash_sha256_update(&state, part.data(), part.size());
  };
  // The order of these parts is part of the format: any other order gives another hash, and with
  // it another key and other associated data.
  add(labels.v2);
  add(kEnvelopeV2Tag);
  add(ed25519_public);
  add(mlkem_public);
  add(x25519_public);
  // The hash stops at offset 1120 (32 + 1088), so the nonce and the sealed passphrase are not part
  // of it.
  add(body.first(kEnvelopeNonceOffset));  // the ephemeral key, then the ML-KEM ciphertext
  std::array<std::uint8_t, kHashSize> hash{};
  crypto_hash_sha256_final(&state, hash.data());
  return hash;
}

std::string map_decrypt_error() { return std::string(kEnvelopeDecryptFailed); }

Result<SecretBytes> open_vault_envelope(const DeviceKeys& keys,
                                        std::span<const std::uint8_t> envelope,
                                        const EnvelopeLabels& labels) {
  // The size test comes first because std::equal reads four bytes from the envelope. The prefix
  // alone selects the version, so a version 1 body that happened to begin with these four bytes
  // would be read as version 2.
  const bool v2 = envelope.size() >= kEnvelopeV2Tag.size() &&
                  std::equal(kEnvelopeV2Tag.begin(), kEnvelopeV2Tag.end(), envelope.begin());
  const auto body = v2 ? envelope.subspan(kEnvelopeV2Tag.size()) : envelope;
  // The minimum is 32 + 1088 + 24 + 16 = 1160 bytes, counted after the version tag is removed, so
  // a version 2 envelope needs 1164. The fixed-offset cuts below rely on this check.
  if (body.size() < kEnvelopeMinBodySize) {
    return fail(std::string(kEnvelopeTooShort));
  }

  // Filled and used for version 2 only.
  std::array<std::uint8_t, kHashSize> transcript{};
  if (v2) {
    transcript = envelope_transcript_hash(labels, keys.ed25519_public, keys.mlkem_pk_bytes,
                                          keys.x25519_public, body);
  }

  // ML-KEM decapsulation rejects implicitly: a ciphertext made for another key still yields a
  // secret, just a different one. The mismatch shows up later, when the tag fails to verify.
  const SecretBytes mlkem_secret = mlkem::decaps(keys.mlkem_decapsulation_key, ciphertext_of(body));
  const SecretBytes x25519_secret =
      x25519_shared_secret(keys.x25519_secret_span(), ephemeral_of(body));
  // The ML-KEM secret goes first and the X25519 secret second; swapping them would derive another
  // key. Reserving the full size up front leaves the appends no need to grow the buffer.
  SecretBytes ikm;
  ikm.reserve(mlkem_secret.size() + x25519_secret.size());
  ikm.append(mlkem_secret.bytes());
  ikm.append(x25519_secret.bytes());

  std::vector<std::uint8_t> info(v2 ? labels.v2.begin() : labels.v1.begin(),
                                 v2 ? labels.v2.end() : labels.v1.end());
  std::vector<std::uint8_t> aad;
  if (v2) {
    info.insert(info.end(), transcript.begin(), transcript.end());
    aad.assign(kEnvelopeV2Tag.begin(), kEnvelopeV2Tag.end());
    aad.insert(aad.end(), transcript.begin(), transcript.end());
  }

  // The same 24 bytes serve as the HKDF salt and as the cipher's nonce.
  const auto nonce = body.subspan<kEnvelopeNonceOffset, kXChaChaNonceSize>();
  auto key = hkdf(HmacHash::kSha256, nonce, ikm.bytes(), info, kXChaChaKeySize);
  if (!key) {
    return fail(std::move(key.error()));
  }
  auto plaintext = xchacha20poly1305_decrypt(
      std::span<const std::uint8_t, kXChaChaKeySize>(key->data(), kXChaChaKeySize), nonce, aad,
      body.subspan(kEnvelopeSealedOffset));
  if (!plaintext) {
    return fail(map_decrypt_error());
  }
  return std::move(*plaintext);
}

Status device_unseal_vault_envelope(DeviceContext& device, platform::Window& caller,
                                    std::string envelope_b64,
                                    std::optional<std::string> device_id) {
  if (auto allowed = require_main_app_page(caller); !allowed) {
    return fail(std::move(allowed.error()));
  }
  auto id = parse_device_id(std::move(device_id));
  if (!id) {
    return fail(std::move(id.error()));
  }
  // Reached when parsing succeeded but produced no id. A stored identity then supplies it. If
  // there is none, the id stays empty and is not looked up again after ensure_device_identity, so
  // the passphrase goes to passphrase_file_path.
  if (!*id) {
    auto stored = load_device_identity(device);
    if (!stored) {
      return fail(std::move(stored.error()));
    }
    if (*stored) {
      *id = (*stored)->device_id;
    }
  }
  auto envelope = decode_b64_arg(envelope_b64);
  if (!envelope) {
    return fail(std::move(envelope.error()));
  }
  auto keys = ensure_device_identity(device);
  if (!keys) {
    return fail(std::move(keys.error()));
  }
  // Opening comes before the path, the wrap key and the write, so an envelope that cannot be
  // decrypted leaves the stored passphrase file as it was.
  auto passphrase = open_vault_envelope(*keys, envelope->bytes());
  if (!passphrase) {
    return fail(std::move(passphrase.error()));
  }
  auto path =
      *id ? device_passphrase_file_path(device, (*id)->bytes) : passphrase_file_path(device);
  if (!path) {
    return fail(std::move(path.error()));
  }
  auto wrap_key = load_or_create_wrap_key(device);
  if (!wrap_key) {
    return fail(std::move(wrap_key.error()));
  }
  auto sealed =
      seal_record(device.random, wrap_key->bytes(), kPassphraseRecordHeader, passphrase->bytes());
  if (!sealed) {
    return fail(std::move(sealed.error()));
  }
  return write_file_atomically(device, *path, *sealed);
}

}  // namespace quelt::device
