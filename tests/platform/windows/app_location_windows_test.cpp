// Where launch at login finds the program, on the paths Windows hands out, and paths as text.

#include <windows.h>

#include <gtest/gtest.h>

#include "launch_at_login/app_location.hpp"
#include "platform/windows/system_error_windows.hpp"
#include "util/path_text.hpp"

namespace quelt::launch_at_login {
namespace {

// This process, except that its executable's path is the one a test gives.
class GivenExecutable final : public platform::ProcessEnv {
 public:
  explicit GivenExecutable(std::filesystem::path path) : path_(std::move(path)) {}
  std::vector<platform::OsString> args() override { return {}; }
  std::optional<platform::OsString> env_var(const std::string&) override { return std::nullopt; }
  void remove_env_var(const std::string&) override {}
  std::uint32_t current_pid() override { return ::GetCurrentProcessId(); }
  Result<std::filesystem::path> executable_path() override { return path_; }

 private:
  std::filesystem::path path_;
};

std::filesystem::path this_program() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

// Windows names a program started through a verbatim path by that path ("\\?\C:\…"): it is
// the same file and is written into the Run value without the prefix.
TEST(AppLocationWindows, AVerbatimPathIsConfirmedAndWrittenWithoutItsPrefix) {
  const std::filesystem::path program = this_program();
  ASSERT_TRUE(program.is_absolute()) << program;
  const std::wstring verbatim = L"\\\\?\\";
  const std::string line = "\"" + platform::windows::from_wide(program.native()) + "\" --autostart";

  struct Case {
    std::wstring path;
    std::string result;  // the command line, or the failure text
  };
  const std::string unconfirmed = "the app's location could not be confirmed";
  const Case cases[] = {
      {program.native(), line},
      {verbatim + program.native(), line},
      {verbatim + program.native() + L".missing", unconfirmed},
      {verbatim + program.parent_path().native(), unconfirmed},  // a folder
      {verbatim + program.filename().native(), unconfirmed},     // relative
      {program.filename().native(), unconfirmed},
  };
  for (const auto& c : cases) {
    GivenExecutable process(c.path);
    const auto made = login_command_line(process);
    EXPECT_EQ(made ? *made : made.error().text, c.result) << platform::windows::from_wide(c.path);
  }
  // The location itself is the system's path, prefix and all.
  GivenExecutable process(verbatim + program.native());
  const auto confirmed = confirmed_app_location(process);
  ASSERT_TRUE(confirmed) << confirmed.error().text;
  EXPECT_EQ(confirmed->native(), verbatim + program.native());
}

TEST(AppLocationWindows, PathsAreTextUnlessTheyHoldAnUnpairedSurrogate) {
  struct Case {
    std::wstring path;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {L"C:\\Apps\\Quelt Mail\\quelt.exe", "C:\\Apps\\Quelt Mail\\quelt.exe"},
      {L"C:\\caf\u00e9\\\U0001F600.exe", "C:\\caf\xC3\xA9\\\xF0\x9F\x98\x80.exe"},
      {L"", ""},
      {std::wstring(L"C:\\a") + wchar_t(0xD800) + L"b.exe", std::nullopt},
      {std::wstring(L"C:\\a") + wchar_t(0xDC00) + L"b.exe", std::nullopt},
      {std::wstring(L"C:\\a") + wchar_t(0xD83D), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_text(c.path), c.text) << platform::windows::from_wide(c.path);
  }
  EXPECT_EQ(without_verbatim_prefix(L"\\\\?\\C:\\x.exe").native(), L"C:\\x.exe");
  EXPECT_EQ(without_verbatim_prefix(L"\\\\?\\\\\\?\\C:\\x.exe").native(), L"\\\\?\\C:\\x.exe");
  EXPECT_EQ(without_verbatim_prefix(L"\\\\.\\C:\\x.exe").native(), L"\\\\.\\C:\\x.exe");
  EXPECT_EQ(without_verbatim_prefix(L"\\\\?").native(), L"\\\\?");
}

// The bytes that ports carry for a path lose nothing, an unpaired surrogate included, and give
// the same path back; such bytes are not text.
TEST(AppLocationWindows, PathBytesKeepEveryUnitAndGiveThePathBack) {
  struct Case {
    std::wstring path;
    std::string bytes;
    bool text;
  };
  const Case cases[] = {
      {L"C:\\Apps\\quelt.exe", "C:\\Apps\\quelt.exe", true},
      {L"C:\\caf\u00e9\\\U0001F600.exe", "C:\\caf\xC3\xA9\\\xF0\x9F\x98\x80.exe", true},
      {std::wstring(L"a") + wchar_t(0xD800) + L"b",
       "a\xED\xA0\x80"
       "b",
       false},
      {std::wstring(L"a") + wchar_t(0xDC00) + L"b",
       "a\xED\xB0\x80"
       "b",
       false},
      {std::wstring(L"a") + wchar_t(0xD83D), "a\xED\xA0\xBD", false},
      {std::wstring(L"a") + wchar_t(0xDE00) + wchar_t(0xD83D), "a\xED\xB8\x80\xED\xA0\xBD", false},
  };
  for (const auto& c : cases) {
    const auto label = ::testing::PrintToString(c.bytes);
    EXPECT_EQ(path_bytes(c.path), c.bytes) << label;
    EXPECT_EQ(path_from_bytes(c.bytes).native(), c.path) << label;
    EXPECT_EQ(path_text(c.path).has_value(), c.text) << label;
  }
  // Bytes that fit no code point become U+FFFD, one per maximal invalid piece.
  EXPECT_EQ(path_from_bytes("a\xFF"
                            "b")
                .native(),
            L"a\uFFFDb");
  EXPECT_EQ(path_from_bytes("a\xED\xA0").native(), L"a\uFFFD\uFFFD");
}

}  // namespace
}  // namespace quelt::launch_at_login
