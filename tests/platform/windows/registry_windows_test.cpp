// The registry contract on the Windows registry (each test under a key of its own below
// HKEY_CURRENT_USER), and the Windows error text on real Win32 errors.

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>

#include "platform/registry_contract.hpp"
#include "platform/windows/registry_windows.hpp"
#include "platform/windows/system_error_windows.hpp"
#include "platform/windows/wine_check.hpp"

namespace quelt::platform {
namespace {

// Parent of the keys that the backends create. Each backend deletes only its own subkey below it,
// so the keys of another test process that runs at the same time stay untouched.
constexpr const char* kTestRoot = "Software\\Quelt Contract Tests";

// The process id keeps parallel test processes apart and the counter keeps the backends within one
// process apart: the first base in process 1234 ends in "1234-1", the next in "1234-2".
std::string fresh_base() {
  static std::atomic<int> counter{0};
  return std::string(kTestRoot) + "\\" + std::to_string(::GetCurrentProcessId()) + "-" +
         std::to_string(++counter);
}

struct WindowsRegistryBackend {
  // The body can use `base` although it is declared last, because member initializers run before
  // the constructor's body. The handle is closed at once: the key only has to exist, and
  // RegCreateKeyExW makes missing parents too.
  WindowsRegistryBackend() {
    HKEY key = nullptr;
    const auto wide = *windows::to_wide(base);
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, wide.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                          KEY_ALL_ACCESS, nullptr, &key, nullptr) == ERROR_SUCCESS) {
      ::RegCloseKey(key);
    }
  }
  // A copy would carry the same `base`, and its destructor would delete the tree while the
  // original still used it.
  WindowsRegistryBackend(const WindowsRegistryBackend&) = delete;
  WindowsRegistryBackend& operator=(const WindowsRegistryBackend&) = delete;
  ~WindowsRegistryBackend() {
    ::RegDeleteTreeW(HKEY_CURRENT_USER, windows::to_wide(base)->c_str());
  }

  std::unique_ptr<Registry> make() { return std::make_unique<windows::WindowsRegistry>(base); }
  // The expected text comes from the running system, so that comparisons hold in whatever language
  // Windows is set to.
  static std::string error_text(std::uint32_t code) { return windows::windows_error_text_of(code); }

  const std::string base = fresh_base();
};

using Backends = ::testing::Types<WindowsRegistryBackend>;
INSTANTIATE_TYPED_TEST_SUITE_P(Windows, RegistryContract, Backends);

// The form of the text on the real codes: the system's message without its line break, a
// blank, and the HRESULT. On an English Windows the messages are those the other backends use.
TEST(RegistryWindows, WindowsErrorTextsOfRealErrors) {
  WindowsRegistryBackend backend;
  auto registry = backend.make();

  auto missing = registry->open_key("Software\\Quelt Nothing Here", Registry::Access::kRead);
  ASSERT_FALSE(missing);
  auto created = registry->create_key("Software\\Quelt Test");
  ASSERT_TRUE(created) << created.error().text;
  // The refusal is provoked without touching an access list: a handle keeps the rights it was
  // opened with, so writing through one opened for reading fails with access denied.
  auto reader = registry->open_key("Software\\Quelt Test", Registry::Access::kRead);
  ASSERT_TRUE(reader);
  auto denied = (*reader)->set_value("v", RegistryType::kString, registry_text_bytes("x"));
  ASSERT_FALSE(denied);

  struct Case {
    // A reference into `missing` and `denied`, which therefore have to outlive the table.
    const Error& error;
    std::uint32_t code;
    const char* hresult;
    ErrorKind kind;
  };
  // The HRESULT is 0x80070000 with the Win32 code in its low bits: code 2 gives 0x80070002 and
  // code 5 gives 0x80070005.
  const Case cases[] = {
      {missing.error(), kErrorFileNotFound, " (0x80070002)", ErrorKind::kNotFound},
      {denied.error(), kErrorAccessDenied, " (0x80070005)", ErrorKind::kRefused},
  };
  for (const auto& c : cases) {
    const std::string message = windows::system_message(c.code);
    // This has to stop the test, since an empty message would make `message.size() - 1` below wrap
    // around.
    ASSERT_FALSE(message.empty()) << c.code;
    EXPECT_EQ(c.error.text, message + c.hresult);
    EXPECT_EQ(c.error.text.find_first_of("\r\n"), std::string::npos) << c.error.text;
    // The last character of the message part: a blank left over from the system's text would put
    // two blanks before the parenthesis.
    EXPECT_NE(c.error.text[message.size() - 1], ' ');
    EXPECT_EQ(c.error.kind, c.kind);
  }
  if (!windows::testing::running_under_wine() && ::GetUserDefaultUILanguage() == 0x0409) {
    EXPECT_EQ(missing.error().text, windows_error_text(kErrorFileNotFound));
    EXPECT_EQ(denied.error().text, windows_error_text(kErrorAccessDenied));
  }
}

// A key whose access list grants nothing: the system refuses to open it at all.
TEST(RegistryWindows, AKeyTheUserMayNotOpenIsDenied) {
  WindowsRegistryBackend backend;
  auto registry = backend.make();
  ASSERT_TRUE(registry->create_key("Software\\Locked"));
  {
    HKEY raw = nullptr;
    const std::wstring path = *windows::to_wide(backend.base + "\\Software\\Locked");
    // WRITE_DAC is the one right needed to replace the key's access list.
    ASSERT_EQ(::RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, WRITE_DAC, &raw), ERROR_SUCCESS);
    SECURITY_DESCRIPTOR descriptor;
    ASSERT_TRUE(::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
    ACL empty_acl;
    ASSERT_TRUE(::InitializeAcl(&empty_acl, sizeof(empty_acl), ACL_REVISION));
    // A list that is present but has no entries grants nobody access. Passing a null list instead
    // would grant everyone everything.
    ASSERT_TRUE(::SetSecurityDescriptorDacl(&descriptor, TRUE, &empty_acl, FALSE));
    ASSERT_EQ(::RegSetKeySecurity(raw, DACL_SECURITY_INFORMATION, &descriptor), ERROR_SUCCESS);
    ::RegCloseKey(raw);
  }
  auto opened = registry->open_key("Software\\Locked", Registry::Access::kRead);
  // The test is skipped only if the open really succeeded under wine; a refusal there is still
  // checked below.
  if (opened && windows::testing::running_under_wine()) {
    GTEST_SKIP() << "wine does not check a registry key's access list when it is opened";
  }
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().text, windows::windows_error_text_of(kErrorAccessDenied));
  EXPECT_EQ(opened.error().kind, ErrorKind::kRefused);
}

TEST(RegistryWindows, NamesTheSystemWouldCutAreRefused) {
  WindowsRegistryBackend backend;
  auto registry = backend.make();
  const std::string bad = windows::windows_error_text_of(kErrorInvalidParameter);
  // The explicit length keeps the NUL inside the string (8 + 1 + 3 = 12 bytes). Win32 reads names
  // up to the first NUL, so an unchecked call would create "Software\a".
  auto path_with_nul = registry->create_key(std::string("Software\\a\0b", 12));
  ASSERT_FALSE(path_with_nul);
  EXPECT_EQ(path_with_nul.error().text, bad);
  auto key = registry->create_key("Software\\Quelt Test");
  ASSERT_TRUE(key);
  auto set =
      (*key)->set_value(std::string("a\0b", 3), RegistryType::kString, registry_text_bytes("x"));
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().text, bad);
  // The refused call must not have stored its data under the shortened name either.
  EXPECT_FALSE((*key)->query_value("a"));
}

}  // namespace
}  // namespace quelt::platform
