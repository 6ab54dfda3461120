#pragma once
// The two places where the loopback service needs the device's cryptography: sealing a vault
// envelope to a pairing device's public keys, and checking the signature of a login challenge.
// identity_seams.hpp fills both with the device identity's test sender and challenge message;
// the rules' tests fill them with scripted fakes.
//
// Called on the service's one thread.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace quelt::test_service {

// A pairing device's published keys, as the page posted them (URL-safe base64 texts).
struct DevicePublicKeys {
  std::string ed25519_pk;
  std::string mlkem_pk;
  std::string x25519_pk;
  std::vector<int> envelope_versions;
};

class EnvelopeSealer {
 public:
  virtual ~EnvelopeSealer() = default;
  // The envelope that carries `passphrase` to `keys`, as URL-safe base64 without padding (the
  // text the page hands to device_unseal_vault_envelope).
  virtual Result<std::string> seal(const DevicePublicKeys& keys, std::string_view passphrase) = 0;
};

class ChallengeVerifier {
 public:
  virtual ~ChallengeVerifier() = default;
  // Whether `signature` (the text device_sign_challenge gave the page) signs `nonce` under the
  // device's Ed25519 key for `version`. A failure means the check itself could not run.
  virtual Result<bool> verify(std::string_view ed25519_pk, std::string_view nonce,
                              std::string_view signature, int version) = 0;
};

}  // namespace quelt::test_service
