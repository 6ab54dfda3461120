#pragma once
// The credential store on Windows: generic credentials of Credential Manager. An entry's target
// name is "<user>.<service>", its user name the user, its persistence "enterprise" (it follows
// a roaming profile), its secret the text in UTF-16LE without a terminating NUL. Entries are
// found by target name and type alone; writing replaces an entry of the same target name.
//
// Texts: ERROR_NOT_FOUND is "no entry"; ERROR_NO_SUCH_LOGON_SESSION (no store for this logon)
// is "Couldn't access platform secure storage: Windows ERROR_NO_SUCH_LOGON_SESSION" (kind
// kUnavailable); every other code is "Platform secure storage failure: Windows <name>" with
// the names ERROR_INVALID_PARAMETER, ERROR_INVALID_FLAGS and ERROR_BAD_USERNAME, otherwise
// "Windows error code <decimal>". A name that is not UTF-8 or holds a NUL character (it would
// name another entry once cut at the NUL) is refused as ERROR_INVALID_PARAMETER before the
// store is called. A secret that is not UTF-8 cannot be written, and a stored one that is not
// UTF-16 (odd length, unpaired surrogate) cannot be read: both "Data is not UTF-8 encoded".
//
// Every copy of a secret this code makes (UTF-16 buffers, the blob the store hands back) is
// wiped before it is released. Any thread; the store serialises calls itself.

#include <windows.h>

#include "platform/credential_store.hpp"

namespace quelt::platform::windows {

class WindowsCredentialStore final : public CredentialStore {
 public:
  Result<std::optional<SecretString>> read(std::string_view service,
                                           std::string_view user) override;
  Status write(std::string_view service, std::string_view user, std::string_view label,
               const SecretString& secret) override;
  Result<bool> remove(std::string_view service, std::string_view user) override;
};

// The store's failure for a Win32 code, as described above.
Error credential_store_error(DWORD code);

}  // namespace quelt::platform::windows
