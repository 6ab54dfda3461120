#pragma once
// A test-only sender of vault envelopes: what the service's enrolling side does, so that tests
// (and a loopback service) can seal a passphrase to a device's published public keys.
//
// It is written apart from the device's opener: the transcript is hashed with OpenSSL, the
// pieces are laid out here. Its output for fixed seeds is pinned in envelope_sender_test.cpp
// to bytes that an independent implementation produced from the same inputs.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace quelt::testing {

struct EnvelopeRecipient {
  std::array<std::uint8_t, 32> ed25519_public{};
  std::vector<std::uint8_t> mlkem_public;  // 1184 bytes
  std::array<std::uint8_t, 32> x25519_public{};
};

// The recipient from the three base64 strings of device_get_pubkeys; nothing when a string
// does not decode or has the wrong length.
std::optional<EnvelopeRecipient> recipient_from_public_keys(std::string_view ed25519_pk,
                                                            std::string_view mlkem_pk,
                                                            std::string_view x25519_pk);

// The sender's random choices.
struct EnvelopeSeeds {
  std::array<std::uint8_t, 32> ephemeral_secret{};  // X25519
  std::array<std::uint8_t, 32> mlkem_m{};           // ML-KEM encapsulation randomness
  std::array<std::uint8_t, 24> nonce{};
};
EnvelopeSeeds random_envelope_seeds();

enum class EnvelopeVersion { kV1, kV2 };

struct SenderLabels {
  std::array<std::uint8_t, 26> v1{};
  std::array<std::uint8_t, 26> v2{};
};
// The build's labels.
SenderLabels build_labels();

// The envelope bytes ("QEV2" first for version 2).
std::vector<std::uint8_t> seal_vault_envelope(const EnvelopeRecipient& recipient,
                                              EnvelopeVersion version,
                                              std::span<const std::uint8_t> passphrase,
                                              const EnvelopeSeeds& seeds,
                                              const SenderLabels& labels = build_labels());

}  // namespace quelt::testing
