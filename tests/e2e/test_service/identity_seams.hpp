#pragma once
// The crypto seams filled: envelopes sealed by the device identity's test sender (the enrolling
// side, written apart from the device's opener), challenge signatures checked with libsodium
// over the device's challenge message under the paired device's Ed25519 key.

#include <memory>

#include "e2e/test_service/crypto_seams.hpp"

namespace quelt::test_service {

std::unique_ptr<EnvelopeSealer> test_sender_envelope_sealer();
std::unique_ptr<ChallengeVerifier> ed25519_challenge_verifier();

}  // namespace quelt::test_service
