#include "e2e/test_service/crypto_seams.hpp"

namespace quelt::test_service {
namespace {

class UnavailableSealer final : public EnvelopeSealer {
 public:
  Result<std::string> seal(const DevicePublicKeys&, std::string_view) override {
    return fail(std::string(kSealerUnavailable), ErrorKind::kUnavailable);
  }
};

class UnavailableVerifier final : public ChallengeVerifier {
 public:
  Result<bool> verify(std::string_view, std::string_view, std::string_view, int) override {
    return fail(std::string(kVerifierUnavailable), ErrorKind::kUnavailable);
  }
};

}  // namespace

std::unique_ptr<EnvelopeSealer> unavailable_envelope_sealer() {
  return std::make_unique<UnavailableSealer>();
}

std::unique_ptr<ChallengeVerifier> unavailable_challenge_verifier() {
  return std::make_unique<UnavailableVerifier>();
}

}  // namespace quelt::test_service
