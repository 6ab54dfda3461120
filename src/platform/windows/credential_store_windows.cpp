/*
 * Keeps secrets in Credential Manager, converting between the caller's UTF-8 and the store's
 * UTF-16. Reading, writing and removing all build the target name first and stop there if it
 * cannot be one. Win32 codes become errors in credential_store_error, except that reading and
 * removing take ERROR_NOT_FOUND out beforehand as an ordinary answer. Two small owner types wipe
 * the secret's UTF-16 buffers on whichever path a call returns.
 */
#include "platform/windows/credential_store_windows.hpp"

#include <wincred.h>

#include <string>

#include "platform/windows/system_error_windows.hpp"

namespace quelt::platform::windows {
namespace {

std::string code_name(DWORD code) {
  switch (code) {
    case ERROR_NO_SUCH_LOGON_SESSION:
      return "Windows ERROR_NO_SUCH_LOGON_SESSION";
    case ERROR_INVALID_PARAMETER:
      return "Windows ERROR_INVALID_PARAMETER";
    case ERROR_INVALID_FLAGS:
      return "Windows ERROR_INVALID_FLAGS";
    case ERROR_BAD_USERNAME:
      return "Windows ERROR_BAD_USERNAME";
    default:
      return "Windows error code " + std::to_string(code);
  }
}

std::unexpected<Error> store_failure(DWORD code) { return fail(credential_store_error(code)); }

// Used for both directions: a secret that is not UTF-8 on writing, and a stored blob that is not
// UTF-16 on reading.
std::unexpected<Error> not_text() {
  return fail(std::string(kStoreSecretNotText), ErrorKind::kInvalidInput);
}

// The target name "<user>.<service>" in UTF-16, or the refusal of a name that cannot be one.
Result<std::wstring> target_name(std::string_view service, std::string_view user) {
  // The user comes first: user "ann" and service "mail" give "ann.mail". Changing this order or
  // the dot would leave existing entries unfound.
  std::string target;
  target.reserve(user.size() + 1 + service.size());
  target.append(user).append(".").append(service);
  auto wide = to_wide(target);
  if (!wide) {
    return store_failure(ERROR_INVALID_PARAMETER);
  }
  return std::move(*wide);
}

// Wipes a UTF-16 buffer that held a secret.
struct WipedWide {
  std::wstring text;
  WipedWide() = default;
  WipedWide(const WipedWide&) = delete;
  WipedWide& operator=(const WipedWide&) = delete;
  // Covers the whole capacity, not just the current length. Copying is deleted so that no second
  // buffer arises.
  ~WipedWide() { ::SecureZeroMemory(text.data(), text.capacity() * sizeof(wchar_t)); }
};

// Owns what CredReadW allocates. The blob has to be wiped before CredFree, since the memory is not
// ours afterwards; a null pointer means there is nothing to free.
struct CredentialOwner {
  PCREDENTIALW credential = nullptr;
  CredentialOwner() = default;
  CredentialOwner(const CredentialOwner&) = delete;
  CredentialOwner& operator=(const CredentialOwner&) = delete;
  ~CredentialOwner() {
    if (credential != nullptr) {
      if (credential->CredentialBlob != nullptr) {
        ::SecureZeroMemory(credential->CredentialBlob, credential->CredentialBlobSize);
      }
      ::CredFree(credential);
    }
  }
};

}  // namespace

// A missing logon session gets a kind of its own, so a caller can tell an unreachable store from a
// failed operation without parsing the text.
Error credential_store_error(DWORD code) {
  if (code == ERROR_NO_SUCH_LOGON_SESSION) {
    return Error{ErrorKind::kUnavailable, std::string(kStoreUnreachablePrefix) + code_name(code)};
  }
  return Error{ErrorKind::kIo, std::string(kStoreFailurePrefix) + code_name(code)};
}

Result<std::optional<SecretString>> WindowsCredentialStore::read(std::string_view service,
                                                                 std::string_view user) {
  auto target = target_name(service, user);
  if (!target) {
    return fail(std::move(target.error()));
  }
  CredentialOwner owner;
  if (::CredReadW(target->c_str(), CRED_TYPE_GENERIC, 0, &owner.credential) == FALSE) {
    const DWORD code = ::GetLastError();
    // No entry is a successful read without a value, which differs from an entry whose secret is
    // empty.
    if (code == ERROR_NOT_FOUND) {
      return std::optional<SecretString>();
    }
    return store_failure(code);
  }
  const DWORD size = owner.credential->CredentialBlobSize;
  // WideCharToMultiByte refuses a length of zero, so an empty secret is answered before the
  // conversion.
  if (size == 0) {
    return std::optional<SecretString>(SecretString());
  }
  if (size % 2 != 0 || owner.credential->CredentialBlob == nullptr) {
    return not_text();
  }
  const auto* units = reinterpret_cast<const wchar_t*>(owner.credential->CredentialBlob);
  // The blob has no terminating NUL, so the length is passed explicitly: 8 bytes are 4 units. The
  // first conversion call only measures and rejects unpaired surrogates; the second fills a buffer
  // of exactly that size.
  const int count = static_cast<int>(size / 2);
  const int bytes = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, units, count, nullptr, 0,
                                          nullptr, nullptr);
  if (bytes <= 0) {
    return not_text();
  }
  SecretBytes narrow(static_cast<std::size_t>(bytes));
  ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, units, count,
                        reinterpret_cast<char*>(narrow.data()), bytes, nullptr, nullptr);
  return std::optional<SecretString>(
      SecretString(std::string_view(reinterpret_cast<const char*>(narrow.data()), narrow.size())));
}

Status WindowsCredentialStore::write(std::string_view service, std::string_view user,
                                     std::string_view label, const SecretString& secret) {
  auto target = target_name(service, user);
  if (!target) {
    return fail(std::move(target.error()));
  }
  auto wide_user = to_wide(user);
  auto comment = to_wide(label);
  if (!wide_user || !comment) {
    return store_failure(ERROR_INVALID_PARAMETER);
  }
  // Declared before the conversion so that the early returns below wipe it too.
  WipedWide blob;
  // An empty secret skips the conversion, which fails on a length of zero, and is stored as a null
  // blob of size 0.
  if (!secret.empty()) {
    const int size = static_cast<int>(secret.size());
    const int units =
        ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, secret.data(), size, nullptr, 0);
    if (units <= 0) {
      return not_text();
    }
    // Sized once from empty and then filled in place, so no reallocation leaves an unwiped piece
    // of the secret behind.
    blob.text.resize(static_cast<std::size_t>(units));
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, secret.data(), size, blob.text.data(),
                          units);
  }
  CREDENTIALW credential{};
  credential.Flags = 0;
  credential.Type = CRED_TYPE_GENERIC;
  // The structure only borrows its pointers: target, comment, blob and wide_user must stay alive
  // and unchanged until CredWriteW returns.
  credential.TargetName = target->data();
  credential.Comment = comment->data();
  // The size is in bytes, not units: a secret of 5 units is 10 bytes.
  credential.CredentialBlobSize = static_cast<DWORD>(blob.text.size() * sizeof(wchar_t));
  credential.CredentialBlob =
      blob.text.empty() ? nullptr : reinterpret_cast<LPBYTE>(blob.text.data());
  credential.Persist = CRED_PERSIST_ENTERPRISE;
  credential.AttributeCount = 0;
  credential.Attributes = nullptr;
  credential.TargetAlias = nullptr;
  credential.UserName = wide_user->data();
  if (::CredWriteW(&credential, 0) == FALSE) {
    return store_failure(::GetLastError());
  }
  return {};
}

Result<bool> WindowsCredentialStore::remove(std::string_view service, std::string_view user) {
  auto target = target_name(service, user);
  if (!target) {
    return fail(std::move(target.error()));
  }
  if (::CredDeleteW(target->c_str(), CRED_TYPE_GENERIC, 0) == FALSE) {
    const DWORD code = ::GetLastError();
    // Removing an entry that is not there is no failure; false tells the caller that nothing was
    // deleted.
    if (code == ERROR_NOT_FOUND) {
      return false;
    }
    return store_failure(code);
  }
  return true;
}

}  // namespace quelt::platform::windows
