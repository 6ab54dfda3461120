#pragma once
// One entry of the credential store in the form every platform accepts. The strictest store
// (Windows Credential Manager) limits the fields; the limits are checked here, above the port,
// so that a field that is too long fails the same way everywhere:
//   user name       at most 513 bytes
//   target name     "<user>.<service>", at most 32,767 bytes
//   comment         at most 256 bytes
//   secret text     at most 2,560 bytes in its UTF-16 form (1,280 UTF-16 code units)
// A field over its limit fails with "Attribute '<name>' is longer than platform limit of
// <limit> chars" (names "user", "target", "comment", "password encoded as UTF-16"); the store's
// own failures pass through unchanged (see platform/credential_store.hpp).
//
// Threads: the store's queue, like the store.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/credential_store.hpp"
#include "util/result.hpp"
#include "util/secret_bytes.hpp"

namespace quelt::device {

inline constexpr std::size_t kCredentialUserLimit = 513;
inline constexpr std::size_t kCredentialTargetLimit = 32'767;
inline constexpr std::size_t kCredentialCommentLimit = 256;
inline constexpr std::size_t kCredentialSecretLimit = 2'560;

// The length of a UTF-8 text's UTF-16 form, in code units.
std::size_t utf16_length(std::string_view utf8_text);

class CredentialEntry {
 public:
  // Forms the entry; fails when the user or target name is over its limit.
  static Result<CredentialEntry> make(platform::CredentialStore& store, std::string_view service,
                                      std::string_view user);

  // The secret text, or nothing when the store holds no such entry.
  Result<std::optional<SecretString>> get_password() const;
  // Checks `comment` and the text against their limits, then creates or replaces the entry.
  Status set_password(const SecretString& text, std::string_view comment) const;
  // Deletes the entry; a missing entry is no error.
  Status delete_credential() const;

 private:
  CredentialEntry(platform::CredentialStore& store, std::string service, std::string user)
      : store_(&store), service_(std::move(service)), user_(std::move(user)) {}

  platform::CredentialStore* store_;
  std::string service_;
  std::string user_;
};

}  // namespace quelt::device
