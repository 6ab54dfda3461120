#pragma once
// The account vault the test service hands out with each device login, sealed under a
// passphrase in the form the page opens (web/README.md, "vault"):
//   {"v":1,"kdf":"pbkdf2-sha256","iterations":N,"salt","iv","ciphertext"}
// AES-256-GCM under PBKDF2-SHA-256 of the passphrase, byte strings as URL-safe base64 without
// padding, the GCM tag at the end of the ciphertext.

#include <string_view>

#include <nlohmann/json.hpp>

#include "util/result.hpp"

namespace quelt::test_service {

inline constexpr int kVaultIterations = 100'000;

Result<nlohmann::json> seal_vault(std::string_view passphrase, const nlohmann::json& contents,
                                  int iterations = kVaultIterations);

// The vault's contents, for the service's own tests; fails when the passphrase does not open it.
Result<nlohmann::json> open_vault(const nlohmann::json& vault, std::string_view passphrase);

}  // namespace quelt::test_service
