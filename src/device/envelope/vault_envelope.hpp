#pragma once
// The vault envelope: the account's vault passphrase encrypted by the service to this device's
// public keys, and its opening.
//
//   version 2: "QEV2" | body        version 1: body (any envelope not starting with "QEV2")
//   body: ephemeral X25519 public (32) | ML-KEM-768 ciphertext (1088) | nonce (24)
//         | XChaCha20-Poly1305 ciphertext of the passphrase with its tag (16 or more)
//
//   H    (v2) SHA-256(label v2 | "QEV2" | ed25519 pk | ML-KEM ek | x25519 pk | eph pk | ct)
//   IKM  ML-KEM shared secret | X25519 shared secret (an all-zero X25519 result is used as is)
//   key  HKDF-SHA-256(salt = nonce, IKM, info = label v1 | label v2 + H), 32 bytes
//   aad  v1 none; v2 "QEV2" | H
//
// device_unseal_vault_envelope stores the opened passphrase sealed ("ZEZOZER") in the
// stored-passphrase file of the device id (the argument, else the identity's), or the legacy
// file without one, replacing whatever that file held. Failure texts, in the order checked:
// the page guard's, the UUID parser's, load_device_identity's, the base64 decoder's,
// ensure_device_identity's, "envelope too short", "decrypt: Error", then those of the path,
// the wrap key, the sealing and the write. The shared secrets, the derived key, the wrap key
// and the passphrase live in wiped buffers on every path.
//
// Threads: the store's queue (the identity's and the passphrase's files).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "device/crypto/domain_labels.hpp"
#include "device/identity/keys/device_keys.hpp"
#include "device/storage/device_context.hpp"
#include "platform/window.hpp"
#include "util/result.hpp"
#include "util/secret_bytes.hpp"

namespace quelt::device {

inline constexpr std::array<std::uint8_t, 4> kEnvelopeV2Tag = {'Q', 'E', 'V', '2'};
inline constexpr std::size_t kEnvelopeEphemeralSize = 32;
inline constexpr std::size_t kEnvelopeCiphertextOffset = 32;
inline constexpr std::size_t kEnvelopeNonceOffset = 1120;
inline constexpr std::size_t kEnvelopeSealedOffset = 1144;
inline constexpr std::size_t kEnvelopeMinBodySize = 1160;
// Label, tag, the device's three public keys, the ephemeral key and the ML-KEM ciphertext.
inline constexpr std::size_t kEnvelopeTranscriptSize = 2398;

inline constexpr std::string_view kEnvelopeTooShort = "envelope too short";
inline constexpr std::string_view kEnvelopeDecryptFailed = "decrypt: Error";

// The labels of the two versions; the build's own unless a caller (a test) brings others.
struct EnvelopeLabels {
  std::span<const std::uint8_t, kEnvelopeLabelSize> v1 = kEnvelopeLabelV1;
  std::span<const std::uint8_t, kEnvelopeLabelSize> v2 = kEnvelopeLabelV2;
};

// The transcript hash H of a version-2 body (at least the key-agreement part) for the
// device's public keys.
std::array<std::uint8_t, 32> envelope_transcript_hash(const EnvelopeLabels& labels,
                                                      std::span<const std::uint8_t> ed25519_public,
                                                      std::span<const std::uint8_t> mlkem_public,
                                                      std::span<const std::uint8_t> x25519_public,
                                                      std::span<const std::uint8_t> body);

// The passphrase inside the envelope: "envelope too short" or "decrypt: Error".
Result<SecretBytes> open_vault_envelope(const DeviceKeys& keys,
                                        std::span<const std::uint8_t> envelope,
                                        const EnvelopeLabels& labels = {});

// A failed decryption as the command's text.
std::string map_decrypt_error();

// The command's body.
Status device_unseal_vault_envelope(DeviceContext& device, platform::Window& caller,
                                    std::string envelope_b64, std::optional<std::string> device_id);

}  // namespace quelt::device
