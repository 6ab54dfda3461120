#pragma once
// Credential store port: the platform's store of small secrets (the Secret Service on Linux,
// Credential Manager on Windows). An entry is named by a service (the application identifier)
// and a user name, and holds one secret text.
//
// "Not found" and "failed" are different answers, and the difference matters: a caller that
// is told an entry does not exist may create a new key and so make everything sealed under the
// old one unreadable. A backend answers "not found" only when the store was reached, searched
// and holds no such entry; a store that is locked, cannot be unlocked, cannot be reached or
// fails in any way is an error.
//
// Error texts are the store's own message in one of two forms (kind kUnavailable or kIo):
//   "Couldn't access platform secure storage: <why>"  no store, or it is locked
//   "Platform secure storage failure: <why>"          any other failure of the store
// and "Data is not UTF-8 encoded" for a stored secret that is not text. They never contain
// the secret.
//
// Limits on the length of the fields are checked by the callers (the device code), so that a
// too-long field fails the same way on every platform; backends take what they are given.
//
// Threads: one call at a time. Backends may block until the store answers; the Linux backend
// also waits while the desktop shows a prompt, so the program calls it away from the main
// thread (the device commands' ordered queue).

#include <optional>
#include <string_view>

#include "util/result.hpp"
#include "util/secret_bytes.hpp"

namespace quelt::platform {

inline constexpr std::string_view kStoreUnreachablePrefix =
    "Couldn't access platform secure storage: ";
inline constexpr std::string_view kStoreFailurePrefix = "Platform secure storage failure: ";
inline constexpr std::string_view kStoreSecretNotText = "Data is not UTF-8 encoded";

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // The entry's secret, or nothing when the store holds no such entry.
  virtual Result<std::optional<SecretString>> read(std::string_view service,
                                                   std::string_view user) = 0;
  // Creates the entry or replaces its secret. `label` describes the entry to the user in the
  // store's own manager; it is never read back.
  virtual Status write(std::string_view service, std::string_view user, std::string_view label,
                       const SecretString& secret) = 0;
  // Deletes the entry. Answers whether one existed; a missing entry is no error.
  virtual Result<bool> remove(std::string_view service, std::string_view user) = 0;

  // Makes a call that waits (for the store or a prompt) return with a failure now, and every
  // later call fail at once: for the end of the program. Any thread.
  virtual void interrupt() {}
};

}  // namespace quelt::platform
