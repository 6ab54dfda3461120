#pragma once
// The credential store on Linux: the desktop's Secret Service (GNOME Keyring, KeePassXC, ...)
// through libsecret.
//
// An entry is one item of the Secret Service with the attributes "service" and "user" under a
// schema of this program; its label is the entry's label; new items go into the default
// collection. Secrets travel over an encrypted transfer session.
//
// What counts as "not found": the store was reached, the search succeeded, no matching item
// came back, and the default collection (the only one this program writes to) is unlocked or
// absent. A matching item that stays locked (the unlock prompt was dismissed, or no prompter
// runs), a default collection that stays locked, no Secret Service on the bus, and every D-Bus
// or store failure are errors ("Couldn't access platform secure storage: ..." for the first
// three and for a bus that cannot be reached, "Platform secure storage failure: ..." for the
// rest). libsecret's simple password calls are not used for reading or deleting because they
// answer "nothing there" when a locked item could not be unlocked.
//
// Synchronous: every call blocks the calling thread on D-Bus until the Secret Service answers,
// and while the desktop shows a prompt. One thread calls it at a time, never the main thread
// (the device commands run on the store's ordered queue), so the window keeps painting and
// closing meanwhile; interrupt() ends a waiting call (and every later one) at the end of the
// program. One connection to the service (with its encrypted session) is kept between calls
// and dropped after any failure, so a restarted keyring daemon is found again by the next call.
//
// Prompts: one launch asks the user at most once per cause. Once the user refused to unlock
// the keyring (or no prompter could be shown), later calls do not ask again: they answer
// "locked" while the keyring stays locked, and work as soon as it is unlocked some other way.
// Once the user refused to create a keyring, later writes answer at once that it could not be
// created.

#include <memory>
#include <string>

#include "platform/credential_store.hpp"

namespace quelt::platform::linux_adapter {

// The prompts the user refused in this launch.
struct SecretServicePrompts {
  bool unlock_refused = false;
  bool create_refused = false;
};

class SecretServiceCredentialStore final : public CredentialStore {
 public:
  // `schema_name` names this program's items (for example "<application id>.Credential").
  explicit SecretServiceCredentialStore(std::string schema_name);
  ~SecretServiceCredentialStore() override;
  SecretServiceCredentialStore(const SecretServiceCredentialStore&) = delete;
  SecretServiceCredentialStore& operator=(const SecretServiceCredentialStore&) = delete;

  Result<std::optional<SecretString>> read(std::string_view service,
                                           std::string_view user) override;
  Status write(std::string_view service, std::string_view user, std::string_view label,
               const SecretString& secret) override;
  Result<bool> remove(std::string_view service, std::string_view user) override;
  void interrupt() override;

 private:
  struct Schema;
  struct Connection;

  template <class T>
  Result<T> forget_on_failure(Result<T> result);
  Result<std::optional<SecretString>> read_once(std::string_view service, std::string_view user);
  Status write_once(std::string_view service, std::string_view user, std::string_view label,
                    const SecretString& secret);
  Result<bool> remove_once(std::string_view service, std::string_view user);

  std::string schema_name_;
  std::unique_ptr<Schema> schema_;
  std::unique_ptr<Connection> connection_;
};

}  // namespace quelt::platform::linux_adapter
