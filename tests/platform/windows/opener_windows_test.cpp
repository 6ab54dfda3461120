// Opening links and files through the shell, and showing a file in its folder, on the Win32
// calls: what the default application receives is what the caller gave.

#include <windows.h>

#include <gtest/gtest.h>

#include "platform/windows/file_manager_windows.hpp"
#include "platform/windows/shell_probe.hpp"
#include "platform/windows/system_error_windows.hpp"
#include "platform/windows/system_opener_windows.hpp"
#include "platform/windows/wine_check.hpp"
#include "support/system_opener_contract.hpp"
#include "support/temp_dir.hpp"

namespace quelt::testing {
namespace {

// The suite's parameter holds a plain function pointer, so the opener lives in a function-local
// static: it is built on the first call and the returned reference stays valid for the whole run.
platform::SystemOpener& shell_opener() {
  static platform::windows::ShellSystemOpener opener;
  return opener;
}
std::filesystem::path missing_windows_folder() { return L"C:\\nonexistent-quelt-test-folder"; }

INSTANTIATE_TEST_SUITE_P(Windows, SystemOpenerContract,
                         ::testing::Values(SystemOpenerBackend{"win32", &shell_opener,
                                                               &missing_windows_folder}),
                         system_opener_backend_name);

}  // namespace
}  // namespace quelt::testing

namespace quelt::platform::windows {
namespace {

// Each test gets a new fixture. The order of the members matters: the probe's file lies in
// folder_, which must be built before probe_ and, by reverse destruction, outlives it.
class ShellOpenerTest : public ::testing::Test {
 protected:
  quelt::testing::TempDir folder_;
  testing::ShellProbe probe_{testing::build_machine_path(QUELT_OPEN_PROBE),
                             folder_.path() / "received.txt"};
  ShellSystemOpener opener_;
};

// A link reaches its scheme's handler as given: letter case, percent escapes and non-ASCII
// text untouched.
TEST_F(ShellOpenerTest, ALinkReachesItsHandlerAsGiven) {
  ASSERT_TRUE(probe_.handle_scheme(L"quelt-probe"));
  // Each link would change if it were normalised on the way: "Host.Example" would be lower-cased,
  // and "%41%2f" would decode to "A/" or have its hex digits raised to "%2F".
  const std::string links[] = {
      "quelt-probe:Hello%20World",
      "quelt-probe://Host.Example/MiXeD/Path?q=%41%2f&x=caf\xC3\xA9#Frag",
      "quelt-probe:to@quelt.invalid?subject=a%26b",
  };
  for (const auto& link : links) {
    SCOPED_TRACE(link);
    // Without this, the argument left from the previous link could be taken for this one's.
    probe_.forget();
    ASSERT_TRUE(opener_.open_url(link));
    EXPECT_EQ(probe_.received(), link);
  }
}

TEST_F(ShellOpenerTest, AFileReachesTheApplicationOfItsType) {
  ASSERT_TRUE(probe_.handle_extension(L".queltdoc"));
  // The names cover spaces, which must not split the argument, an extension in capitals and
  // non-ASCII letters.
  for (const std::wstring name :
       {L"report.queltdoc", L"a b c.QUELTDOC", L"r\u00e9sum\u00e9.queltdoc"}) {
    const auto file = folder_.path() / name;
    // The temporary stream is closed at the end of this statement, so the content is on file
    // before the shell opens it.
    std::ofstream(file) << "content";
    probe_.forget();
    ASSERT_TRUE(opener_.open_path(file)) << from_wide(name);
    const auto received = probe_.received();
    ASSERT_TRUE(received) << from_wide(name);
    std::error_code ec;
    // The shell may spell the path differently from the caller, so the test asks whether both name
    // the same file. With ec, a path that cannot be examined gives false instead of an exception.
    EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::path(*to_wide(*received)), file, ec))
        << *received;
  }
}

// Failures are the system's text; nothing is started.
TEST_F(ShellOpenerTest, WhatCannotBeOpenedFailsWithTheSystemsText) {
  const auto missing = opener_.open_path(folder_.path() / "missing.queltdoc");
  ASSERT_FALSE(missing);
  // Only the marker before the code is compared, because the system's wording depends on its
  // language.
  EXPECT_TRUE(missing.error().text.find(" (os error ") != std::string::npos)
      << missing.error().text;
  const auto unknown = opener_.open_url("quelt-no-such-scheme-handler:x");
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().text.find(" (os error ") != std::string::npos)
      << unknown.error().text;
  EXPECT_EQ(opener_.open_url("").error().text, "invalid url");
  // The length is given because a view made from the bare literal would end at the NUL. The scheme
  // and colon take 12 characters, and "a", NUL and "b" make 15.
  EXPECT_EQ(opener_.open_url(std::string_view("quelt-probe:a\0b", 15)).error().text,
            "the link contains a NUL character");
  EXPECT_EQ(opener_.open_url("quelt-probe:\xFF").error().text, "invalid url");
  EXPECT_FALSE(probe_.received(std::chrono::seconds(0)));
}

TEST(ShellExtension, IsWhatWindowsChoosesTheApplicationBy) {
  struct Case {
    std::wstring name;
    std::wstring extension;
  };
  // Trailing dots and spaces are dropped before the last dot is sought: "setup.exe . ." becomes
  // "setup.exe" and yields ".exe", while "..." leaves nothing. A dot that opens the name starts no
  // extension.
  const Case cases[] = {
      {L"report.pdf", L".pdf"},
      {L"setup.EXE", L".exe"},
      {L"setup.exe.", L".exe"},
      {L"setup.exe . .", L".exe"},
      {L"archive.tar.gz", L".gz"},
      {L"README", L""},
      {L".htaccess", L""},
      {L"", L""},
      {L"...", L""},
      {L"x.\u00c9XE", L".\u00c9xe"},  // only ASCII letters fold
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell_extension(c.name), c.extension) << from_wide(c.name);
  }
  // The empty piece, "bad" without a dot and the lone "." are dropped; the rest keep their order
  // in lower case.
  EXPECT_EQ(path_extensions(L".COM;.EXE;;bad;.Js;."),
            (std::vector<std::wstring>{L".com", L".exe", L".js"}));
}

// The name decides, never the content: a program's bytes under a document's name are a
// document, and the user's PATHEXT can add program types but take none away.
TEST(ShellSystemOpenerRunsCode, ByTheNamesExtensionAsTheShellSeesIt) {
  quelt::testing::TempDir folder;
  ShellSystemOpener opener;
  const auto program = folder.path() / "notes.txt";
  std::ofstream(program, std::ios::binary) << "MZ\x90";
  EXPECT_FALSE(opener.runs_code(program));
  // None of these files is created, so the answer can come from the name alone.
  for (const std::wstring name : {L"setup.exe", L"SETUP.EXE.", L"run.bat", L"x.cmd", L"a.js",
                                  L"a.vbs", L"a.wsf", L"a.msc", L"a.scr", L"a.pif", L"a.lnk"}) {
    EXPECT_TRUE(opener.runs_code(folder.path() / name)) << from_wide(name);
  }
  for (const std::wstring name : {L"a.pdf", L"README", L".exe", L"a.exe.pdf", L"a.txt"}) {
    EXPECT_FALSE(opener.runs_code(folder.path() / name)) << from_wide(name);
  }
  wchar_t saved[4096] = {};
  // A result of 0 means that there was no value to save, and the restoring call then passes null,
  // which removes the variable.
  const DWORD had = ::GetEnvironmentVariableW(L"PATHEXT", saved, 4096);
  ASSERT_TRUE(::SetEnvironmentVariableW(L"PATHEXT", L".PY"));
  // The opener was built before PATHEXT changed, so it has to consult the variable at the time of
  // the call. The new value lists only ".PY", yet "run.bat" must still count as a program.
  EXPECT_TRUE(opener.runs_code(folder.path() / "tool.py"));
  EXPECT_TRUE(opener.runs_code(folder.path() / "run.bat"));
  ::SetEnvironmentVariableW(L"PATHEXT", had > 0 ? saved : nullptr);
}

TEST(ShellFileManager, AFileThatIsNotThereCannotBeShown) {
  quelt::testing::TempDir folder;
  ShellFileManager manager;
  const auto shown = manager.show_item(folder.path() / "missing.pdf");
  ASSERT_FALSE(shown);
  // The folder exists and only the file is missing, hence "file not found" as the expected system
  // error.
  EXPECT_EQ(shown.error().text, os_error_text_of(ERROR_FILE_NOT_FOUND));
}

TEST(ShellFileManager, AFileIsShownSelectedInItsFolder) {
  if (testing::running_under_wine()) {
    GTEST_SKIP() << "wine answers SHOpenFolderAndSelectItems by starting explorer.exe on the "
                    "folder, which selects nothing and, without a display, never ends";
  }
  quelt::testing::TempDir folder;
  const auto file = folder.path() / "report.pdf";
  std::ofstream(file) << "x";
  // Success of the call is all that is checked here, as the test cannot see the selection.
  EXPECT_TRUE(ShellFileManager().show_item(file));
}

}  // namespace
}  // namespace quelt::platform::windows
