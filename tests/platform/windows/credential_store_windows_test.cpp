// The credential store contract on Credential Manager, and the store's texts on real Win32
// errors.

// windows.h first: wincred.h builds on it.
#include <windows.h>

#include <wincred.h>

#include <gtest/gtest.h>

#include "platform/credential_store_contract.hpp"
#include "platform/windows/credential_store_windows.hpp"
#include "platform/windows/wine_check.hpp"

namespace quelt::platform {
namespace {

using windows::WindowsCredentialStore;

// The typed contract suite is instantiated with this struct, so the shared tests reach Credential
// Manager through store. It also answers what a test may ask of this backend and plants an entry
// behind the store's back.
struct CredentialManagerBackend {
  WindowsCredentialStore store;
  static std::optional<std::string> unusable() { return std::nullopt; }
  static bool may_skip_unusable() { return false; }
  // A text here is the reason why locking cannot be exercised. lock() and unlock() therefore
  // change nothing and report success.
  static std::optional<std::string> cannot_lock() {
    return "Credential Manager has no lock that a test can close; the unreachable form of "
           "ERROR_NO_SUCH_LOGON_SESSION is checked in CredentialStoreWindows.ErrorCodes";
  }
  Status lock() { return {}; }
  Status unlock() { return {}; }
  // Three bytes: no UTF-16 text has an odd length.
  Status plant_non_text(std::string_view service, std::string_view user) {
    // The name must be spelled as the store spells it, user first, then a dot, then the service,
    // or a later read would miss the entry. User "shape" and service "s" give "shape.s". Each char
    // is widened on its own, which is right for ASCII names only.
    std::wstring target(user.begin(), user.end());
    target += L".";
    target.append(service.begin(), service.end());
    // The first two bytes form a complete UTF-16LE unit, the letter A, so the lone third byte is
    // what makes this no text.
    BYTE blob[3] = {0x41, 0x00, 0x42};
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target.data();
    credential.CredentialBlobSize = sizeof(blob);
    credential.CredentialBlob = blob;
    credential.Persist = CRED_PERSIST_ENTERPRISE;
    // The error code belongs to the thread's last failed call, so it is fetched before any other
    // system call can replace it.
    if (::CredWriteW(&credential, 0) == FALSE) {
      return fail(windows::credential_store_error(::GetLastError()));
    }
    return {};
  }
  // The store keeps at most 2,560 bytes: 1,280 UTF-16 code units.
  static constexpr std::size_t kLongSecretBytes = 1280;
};

using Backends = ::testing::Types<CredentialManagerBackend>;
INSTANTIATE_TYPED_TEST_SUITE_P(Windows, CredentialStoreContract, Backends);

// CredReadW allocates one block that holds the structure and the strings and blob it points to.
// The destructor frees it even when a failed ASSERT leaves the test early. Pointers taken from the
// credential are valid only as long as this owner, and a null pointer means there is nothing to
// free.
struct CredentialOwner {
  PCREDENTIALW credential = nullptr;
  ~CredentialOwner() {
    if (credential != nullptr) ::CredFree(credential);
  }
};

// This checks the mapping alone, without touching the store. The missing logon session is the one
// code here that counts as unavailable, while the others are I/O failures. Codes without a name of
// their own in the texts appear as decimal numbers, so ERROR_ACCESS_DENIED reads "error code 5".
TEST(CredentialStoreWindows, ErrorCodes) {
  struct Case {
    DWORD code;
    ErrorKind kind;
    const char* text;
  };
  const Case cases[] = {
      {ERROR_NO_SUCH_LOGON_SESSION, ErrorKind::kUnavailable,
       "Couldn't access platform secure storage: Windows ERROR_NO_SUCH_LOGON_SESSION"},
      {ERROR_INVALID_PARAMETER, ErrorKind::kIo,
       "Platform secure storage failure: Windows ERROR_INVALID_PARAMETER"},
      {ERROR_INVALID_FLAGS, ErrorKind::kIo,
       "Platform secure storage failure: Windows ERROR_INVALID_FLAGS"},
      {ERROR_BAD_USERNAME, ErrorKind::kIo,
       "Platform secure storage failure: Windows ERROR_BAD_USERNAME"},
      {ERROR_ACCESS_DENIED, ErrorKind::kIo,
       "Platform secure storage failure: Windows error code 5"},
      {ERROR_NOT_FOUND, ErrorKind::kIo, "Platform secure storage failure: Windows error code 1168"},
  };
  for (const auto& c : cases) {
    const Error error = windows::credential_store_error(c.code);
    EXPECT_EQ(error.text, c.text) << c.code;
    EXPECT_EQ(error.kind, c.kind) << c.code;
  }
}

// A missing entry: the store itself answers ERROR_NOT_FOUND, which the port turns into
// "no entry" for reads and "nothing deleted" for deletions.
TEST(CredentialStoreWindows, AMissingCredentialIsTheSystemsNotFound) {
  const std::string service = contract::fresh_service();
  PCREDENTIALW raw = nullptr;
  const std::wstring target =
      L"device-identity-wrap-v1." + std::wstring(service.begin(), service.end());
  // The raw call comes first to establish what the system itself answers for this name. It fails,
  // so raw receives no block to free.
  ASSERT_FALSE(::CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &raw));
  // The Windows constant is a signed long, and the cast lets it be compared with the unsigned
  // DWORD.
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_NOT_FOUND));

  WindowsCredentialStore store;
  auto read = store.read(service, "device-identity-wrap-v1");
  // There are two layers: the result says that the call worked, and the value inside it says that
  // no entry was found. A missing entry must not surface as an error.
  ASSERT_TRUE(read) << read.error().text;
  EXPECT_FALSE(*read);
  auto removed = store.remove(service, "device-identity-wrap-v1");
  ASSERT_TRUE(removed) << removed.error().text;
  EXPECT_FALSE(*removed);
}

// The entry as other programs see it in Credential Manager.
TEST(CredentialStoreWindows, TheEntryHasTheGenericForm) {
  const std::string service = contract::fresh_service();
  const std::string key_text = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";  // 43 characters
  WindowsCredentialStore store;
  // Written through the port and read back below with the raw call, so that a mistake made alike
  // in the store's write and read cannot hide. The user becomes UserName and the third argument
  // becomes Comment.
  ASSERT_TRUE(store.write(service, "device-identity-wrap-v1", "Quelt Mail device key",
                          SecretString(key_text)));

  const std::wstring target =
      L"device-identity-wrap-v1." + std::wstring(service.begin(), service.end());
  CredentialOwner owner;
  ASSERT_TRUE(::CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &owner.credential));
  const CREDENTIALW& c = *owner.credential;
  EXPECT_EQ(c.Type, static_cast<DWORD>(CRED_TYPE_GENERIC));
  EXPECT_EQ(std::wstring(c.TargetName), target);
  EXPECT_EQ(std::wstring(c.UserName), L"device-identity-wrap-v1");
  EXPECT_EQ(c.Persist, static_cast<DWORD>(CRED_PERSIST_ENTERPRISE));
  // The prompt bit is masked out and may be set or clear; any other flag fails the test.
  EXPECT_EQ(c.Flags & ~static_cast<DWORD>(CRED_FLAGS_PROMPT_NOW), 0U);
  EXPECT_EQ(c.AttributeCount, 0U);
  EXPECT_TRUE(c.TargetAlias == nullptr || c.TargetAlias[0] == L'\0');
  EXPECT_EQ(std::wstring(c.Comment), L"Quelt Mail device key");
  // UTF-16LE without a terminating NUL: 86 bytes for the 43 characters.
  ASSERT_EQ(c.CredentialBlobSize, 86U);
  // The blob has no terminator, so the length is passed explicitly. The size check before it has
  // to be an ASSERT: with a smaller blob, reading 43 two-byte units would run past its end.
  const std::wstring blob(reinterpret_cast<const wchar_t*>(c.CredentialBlob), 43);
  EXPECT_EQ(blob, std::wstring(key_text.begin(), key_text.end()));
  (void)store.remove(service, "device-identity-wrap-v1");
}

// The codes the store itself answers for calls it refuses, in the port's texts.
TEST(CredentialStoreWindows, RefusedCallsOfTheStoreGiveTheirNames) {
  PCREDENTIALW raw = nullptr;
  // Both calls are refused for their arguments, before the name matters; a mere missing entry
  // would give ERROR_NOT_FOUND instead. Here the type is 0, and in the second call the type is
  // valid but the flags are not zero.
  ASSERT_FALSE(::CredReadW(L"x.com.queltmail.desk", 0, 0, &raw));  // no such type
  EXPECT_EQ(windows::credential_store_error(::GetLastError()).text,
            "Platform secure storage failure: Windows ERROR_INVALID_PARAMETER");
  ASSERT_FALSE(::CredReadW(L"x.com.queltmail.desk", CRED_TYPE_GENERIC, 0x80, &raw));
  EXPECT_EQ(windows::credential_store_error(::GetLastError()).text,
            "Platform secure storage failure: Windows ERROR_INVALID_FLAGS");
}

// A real ERROR_INVALID_PARAMETER through the port: a secret over the store's 2,560-byte limit.
TEST(CredentialStoreWindows, ASecretOverTheStoresLimitIsTheSystemsInvalidParameter) {
  const std::string service = contract::fresh_service();
  WindowsCredentialStore store;
  // Each ASCII character becomes one two-byte unit, so 1281 of them take 2,562 bytes, just over
  // the limit; 1280 would fill it exactly.
  auto written =
      store.write(service, "auth-access-token-v1", "label", SecretString(std::string(1281, 't')));
  // The skip needs both a successful write and wine, so the same success on Windows goes on to
  // fail the assertion below. The entry is removed first because GTEST_SKIP returns from the test.
  if (written && windows::testing::running_under_wine()) {
    (void)store.remove(service, "auth-access-token-v1");
    GTEST_SKIP() << "wine's CredWriteW keeps secrets over the 2,560-byte limit that Windows "
                    "refuses";
  }
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().text,
            "Platform secure storage failure: Windows ERROR_INVALID_PARAMETER");
  // A refused write must leave no entry behind, not even a shortened one.
  auto read = store.read(service, "auth-access-token-v1");
  ASSERT_TRUE(read) << read.error().text;
  EXPECT_FALSE(*read);
}

TEST(CredentialStoreWindows, ASecretThatIsNotUtf8CannotBeWritten) {
  const std::string service = contract::fresh_service();
  WindowsCredentialStore store;
  // Neither 0xFF nor 0xFE can occur in UTF-8, so the secret has no UTF-16 form to store.
  auto written = store.write(service, "bytes", "label", SecretString("\xff\xfe"));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().text, kStoreSecretNotText);
  auto read = store.read(service, "bytes");
  ASSERT_TRUE(read);
  EXPECT_FALSE(*read);
}

// An unpaired surrogate in a stored secret: not text either.
TEST(CredentialStoreWindows, AStoredUnpairedSurrogateIsNotText) {
  const std::string service = contract::fresh_service();
  const std::wstring target = L"shape." + std::wstring(service.begin(), service.end());
  // Four bytes, an even length, so only decoding can reveal the fault: 0xD800 opens a surrogate
  // pair and nothing follows it.
  wchar_t blob[2] = {L'a', static_cast<wchar_t>(0xD800)};
  CREDENTIALW credential{};
  credential.Type = CRED_TYPE_GENERIC;
  // The structure is shared by reading and writing and declares the name as mutable, hence the
  // cast.
  credential.TargetName = const_cast<wchar_t*>(target.c_str());
  credential.CredentialBlobSize = sizeof(blob);
  credential.CredentialBlob = reinterpret_cast<LPBYTE>(blob);
  credential.Persist = CRED_PERSIST_ENTERPRISE;
  ASSERT_TRUE(::CredWriteW(&credential, 0));
  WindowsCredentialStore store;
  auto read = store.read(service, "shape");
  // The entry exists, so the answer has to be an error and not "no entry".
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().text, kStoreSecretNotText);
  (void)store.remove(service, "shape");
}

}  // namespace
}  // namespace quelt::platform
