// Known folders, the system's error texts, hidden tools, the account restriction of key files
// and the file operations of atomic writes, on the Win32 calls.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "platform/windows/account_restriction_windows.hpp"
#include "platform/windows/file_ops_windows.hpp"
#include "platform/windows/hidden_tool_windows.hpp"
#include "platform/windows/known_folders_windows.hpp"
#include "platform/windows/system_error_windows.hpp"
#include "platform/windows/wine_check.hpp"
#include "support/temp_dir.hpp"

namespace quelt::platform::windows {
namespace {

// Binary mode keeps line breaks as they are on disk. A file that cannot be opened reads as an
// empty string, so comparing it with expected content still fails.
std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(KnownFoldersWindows, TheThreeFoldersResolveToAbsolutePaths) {
  ShellKnownFolders folders;
  const auto local = folders.local_app_data();
  const auto roaming = folders.roaming_app_data();
  const auto downloads = folders.downloads();
  // Stops here if one is missing, because the loop below dereferences all three.
  ASSERT_TRUE(local && roaming && downloads);
  for (const auto& folder : {*local, *roaming, *downloads}) {
    EXPECT_TRUE(folder.is_absolute()) << folder;
  }
  EXPECT_NE(*local, *roaming);
  EXPECT_NE(*local, *downloads);
}

// Points one of the user's shell folders somewhere else for the life of the object, as a
// redirection of the profile does, and puts the old value back.
class ShellFolderRedirect {
 public:
  // Saves the old value before it writes the new one. If the key cannot be opened, or the write
  // fails, `redirected()` stays false, which a test has to check before it relies on the
  // redirection.
  ShellFolderRedirect(const wchar_t* value, const std::filesystem::path& target) : value_(value) {
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key_) !=
        ERROR_SUCCESS) {
      // Tells the destructor that there is nothing to restore or close.
      key_ = nullptr;
      return;
    }
    DWORD type = 0;
    DWORD size = 0;
    // The first call passes no buffer and only learns the size in bytes; the second one fetches
    // the data.
    if (::RegQueryValueExW(key_, value_, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
      // One character more than the stored size: 20 bytes give room for 11 characters. `size` then
      // goes in as the buffer's capacity in bytes and comes back as the length actually read.
      old_.emplace(size / sizeof(wchar_t) + 1, L'\0');
      old_type_ = type;
      size = static_cast<DWORD>(old_->size() * sizeof(wchar_t));
      ::RegQueryValueExW(key_, value_, nullptr, &type, reinterpret_cast<BYTE*>(old_->data()),
                         &size);
      // Cut to what was read, including any terminating NUL, so that the destructor writes the
      // same data back with its original type.
      old_->resize(size / sizeof(wchar_t));
    }
    const std::wstring& path = target.native();
    // The size of a registry string is given in bytes and counts the terminating NUL, hence the
    // added one.
    set_ = ::RegSetValueExW(
               key_, value_, 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
               static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
  }
  // A copy would restore the value a second time and close the same key handle twice.
  ShellFolderRedirect(const ShellFolderRedirect&) = delete;
  ShellFolderRedirect& operator=(const ShellFolderRedirect&) = delete;
  // A value that existed is written back; one that did not is deleted again, so that the profile
  // does not keep a folder entry it never had.
  ~ShellFolderRedirect() {
    if (key_ == nullptr) return;
    if (old_) {
      ::RegSetValueExW(key_, value_, 0, old_type_, reinterpret_cast<const BYTE*>(old_->data()),
                       static_cast<DWORD>(old_->size() * sizeof(wchar_t)));
    } else {
      ::RegDeleteValueW(key_, value_);
    }
    ::RegCloseKey(key_);
  }
  bool redirected() const { return set_; }

 private:
  static constexpr const wchar_t* kKey =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
  // Not owned: the destructor still needs the name, so the string has to live as long as the
  // object. The tests pass literals.
  const wchar_t* value_;
  HKEY key_ = nullptr;
  // Empty means that the value was absent when the object was made.
  std::optional<std::wstring> old_;
  DWORD old_type_ = REG_EXPAND_SZ;
  bool set_ = false;
};

// The application-data folders are verified: one that does not exist resolves to none, and
// resolving creates nothing. (Downloads is not verified, so that a download can create it; it
// is not moved here, because wine keeps it as a link into the home folder.)
TEST(KnownFoldersWindows, AMissingApplicationDataFolderResolvesToNone) {
  // One object serves all the lookups below, so a folder has to be resolved anew on each call; a
  // remembered path would fail as soon as the redirection changes.
  ShellKnownFolders folders;
  struct Case {
    const wchar_t* value;
    std::optional<std::filesystem::path> (ShellKnownFolders::*resolve)();
  };
  const Case cases[] = {
      {L"Local AppData", &ShellKnownFolders::local_app_data},
      {L"AppData", &ShellKnownFolders::roaming_app_data},
  };
  quelt::testing::TempDir folder;
  for (const auto& c : cases) {
    SCOPED_TRACE(from_wide(c.value));
    // Neither "missing" nor "AppData" inside it exists, so creating any part of the path would
    // show in the check after the blocks.
    const auto missing = folder.path() / "missing" / "AppData";
    const auto present = folder.path() / "present";
    std::filesystem::create_directories(present);
    {
      // Each redirection has a block of its own, so it is undone before the next one starts.
      // Otherwise the second would save the first one's target as the user's old value.
      ShellFolderRedirect redirect(c.value, present);
      ASSERT_TRUE(redirect.redirected());
      EXPECT_EQ((folders.*c.resolve)(), present);
    }
    {
      ShellFolderRedirect redirect(c.value, missing);
      ASSERT_TRUE(redirect.redirected());
      EXPECT_EQ((folders.*c.resolve)(), std::nullopt);
    }
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "missing"));
    // Both redirections have ended here, so the same lookup has to find the real folder again.
    const auto restored = (folders.*c.resolve)();
    ASSERT_TRUE(restored);
    EXPECT_NE(*restored, present);
  }
}

// The two forms on real failures of the system: a missing file and an invalid parameter.
TEST(SystemErrorWindows, TextsOfRealFailures) {
  quelt::testing::TempDir folder;
  ASSERT_FALSE(::DeleteFileW((folder.path() / "missing").c_str()));
  // Read directly after the failed call, before another system call can replace the thread's last
  // error.
  const DWORD missing = ::GetLastError();
  ASSERT_EQ(missing, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // Both the handle and the move method 99 are invalid. Which of the two the system checks first
  // is left open, so the check of `invalid` further down accepts either error.
  ASSERT_FALSE(::SetFilePointerEx(INVALID_HANDLE_VALUE, LARGE_INTEGER{}, nullptr, 99));
  const DWORD invalid = ::GetLastError();

  for (const DWORD code : {missing, static_cast<DWORD>(ERROR_INVALID_PARAMETER),
                           static_cast<DWORD>(ERROR_ACCESS_DENIED)}) {
    const std::string message = system_message(code);
    ASSERT_FALSE(message.empty()) << code;
    EXPECT_EQ(message.find_first_of("\r\n"), std::string::npos) << message;
    EXPECT_EQ(os_error_text_of(code), message + " (os error " + std::to_string(code) + ")");
  }
  EXPECT_TRUE(invalid == ERROR_INVALID_HANDLE || invalid == ERROR_INVALID_PARAMETER) << invalid;
  // 87 is 0x57, which gives 0x80070057 as an HRESULT.
  EXPECT_EQ(windows_error_text_of(ERROR_INVALID_PARAMETER),
            system_message(ERROR_INVALID_PARAMETER) + " (0x80070057)");
  // A code without a message: the HRESULT alone.
  ASSERT_EQ(system_message(0x3FFFU), "");
  // Without a message there is no blank and no parenthesis around the number. 0x3FFF is 16383, the
  // decimal form that the other text shows.
  EXPECT_EQ(windows_error_text_of(0x3FFFU), "0x80073FFF");
  EXPECT_EQ(os_error_text_of(0x3FFFU), "unknown error (os error 16383)");
  if (!testing::running_under_wine() && ::GetUserDefaultUILanguage() == 0x0409) {
    EXPECT_EQ(os_error_text_of(ERROR_FILE_NOT_FOUND),
              "The system cannot find the file specified. (os error 2)");
  }
}

TEST(HiddenToolWindows, ArgumentsAreQuotedByTheCommandLineRules) {
  struct Case {
    const wchar_t* argument;
    const wchar_t* quoted;
  };
  const Case cases[] = {
      {L"plain", L"plain"},
      {L"", L"\"\""},
      {L"C:\\Users\\A B\\device_identity.tmp", L"\"C:\\Users\\A B\\device_identity.tmp\""},
      {L"*S-1-5-21-1-2-3-1001:(F)", L"*S-1-5-21-1-2-3-1001:(F)"},
      {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
      {L"ends in \\", L"\"ends in \\\\\""},
      {L"a\\\\\"b", L"\"a\\\\\\\\\\\"b\""},
      {L"C:\\no\\space\\", L"C:\\no\\space\\"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quote_argument(c.argument), c.quoted) << from_wide(c.argument);
  }
}

// A real tool through the same path: every argument arrives whole, both outputs are captured
// and the exit code is the tool's.
TEST(HiddenToolWindows, RunsAToolAndCapturesBothOutputsAndItsExitCode) {
  const auto cmd = system32_tool_path(L"cmd.exe");
  // The whole command is one argument with blanks in it, so it also exercises the quoting. The
  // second echo is redirected to the error output, and the exit code 7 does not make the run an
  // error: the caller gets it as a result.
  auto run = run_hidden_tool(cmd, {L"/c", L"echo out-text& echo err-text 1>&2& exit 7"});
  ASSERT_TRUE(run) << run.error().text;
  EXPECT_EQ(run->exit_code, 7U);
  // A search rather than a comparison, since echo adds a line break of its own.
  EXPECT_NE(run->out.find("out-text"), std::string::npos) << run->out;
  EXPECT_NE(run->err.find("err-text"), std::string::npos) << run->err;

  // The code changes with each round, from 0 to 19, so a code left over from an earlier run or
  // read before the tool has ended would be noticed.
  for (int i = 0; i < 20; ++i) {
    auto again = run_hidden_tool(cmd, {L"/c", L"exit " + std::to_wstring(i)});
    ASSERT_TRUE(again) << again.error().text;
    EXPECT_EQ(again->exit_code, static_cast<DWORD>(i));
  }

  // A tool that cannot be started is an error with the system's text, unlike one that runs and
  // ends with a code other than 0.
  auto missing = run_hidden_tool(system32_tool_path(L"no-such-tool.exe"), {});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().text.ends_with(" (os error 2)")) << missing.error().text;
}

TEST(AccountRestrictionWindows, ToolsAreFoundInSystem32) {
  // The second argument is the Windows folder. With none given, or with a relative one such as
  // "Windows", C:\Windows is used, because a relative path would depend on the working directory;
  // an absolute one such as D:\WinNT is taken as it is.
  EXPECT_EQ(system32_tool_path(L"icacls.exe", std::nullopt),
            std::filesystem::path(L"C:\\Windows\\System32\\icacls.exe"));
  EXPECT_EQ(system32_tool_path(L"icacls.exe", std::wstring(L"Windows")),
            std::filesystem::path(L"C:\\Windows\\System32\\icacls.exe"));
  EXPECT_EQ(system32_tool_path(L"whoami.exe", std::wstring(L"D:\\WinNT")),
            std::filesystem::path(L"D:\\WinNT\\System32\\whoami.exe"));
}

TEST(AccountRestrictionWindows, TheSidIsTheLastFieldOfWhoamisLine) {
  struct Case {
    std::string output;
    std::optional<std::string> sid;
  };
  // The SID may be quoted or bare, with or without a line break after it. Each part after "S-1-"
  // has to be a number, so an empty part at the end or in the middle is refused, as is a letter.
  // "S-1-" with 181 digits is 185 bytes, one too many.
  const Case cases[] = {
      {"\"desk\\alice\",\"S-1-5-21-1-2-3-1001\"\r\n", "S-1-5-21-1-2-3-1001"},
      {"S-1-5-18", "S-1-5-18"},
      {"\"desk\\alice\",\"S-1-5-\"", std::nullopt},
      {"\"desk\\alice\",\"S-1-5-x\"", std::nullopt},
      {"\"a\",\"S-1-" + std::string(181, '1') + "\"", std::nullopt},
      {"VM\\root\n", std::nullopt},
      {"", std::nullopt},
      {"\"a\",\"S-1--5\"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sid_from_whoami_output(c.output), c.sid) << c.output;
  }
  // 184 bytes is the longest accepted.
  const std::string longest = "S-1-" + std::string(180, '1');
  // Checks the test's own arithmetic, 4 + 180, so that the next line really tries the limit.
  ASSERT_EQ(longest.size(), 184U);
  EXPECT_EQ(sid_from_whoami_output("\"a\"," + longest), longest);
}

TEST(AccountRestrictionWindows, IcaclsFailureTextsJoinBothOutputs) {
  // Each output is trimmed at both ends and the two are joined by one blank, which is left out
  // when either is empty.
  EXPECT_EQ(acl_failure_text("", ""), "");
  EXPECT_EQ(acl_failure_text("  out \r\n", ""), "out");
  EXPECT_EQ(acl_failure_text("", "\terr\n"), "err");
  EXPECT_EQ(acl_failure_text("Successfully processed 0 files\r\n", "Access is denied.\r\n"),
            "Successfully processed 0 files Access is denied.");
  // The tool's output need not be UTF-8: a byte that does not decode becomes U+FFFD, which is EF
  // BF BD in UTF-8.
  EXPECT_EQ(acl_failure_text("bad \xFF byte", ""), "bad \xEF\xBF\xBD byte");
}

// The real tools on a real file: afterwards the file has no inherited entries and this account
// has full control. Wine ships icacls and whoami as stubs that change nothing.
TEST(AccountRestrictionWindows, RestrictingAFileLeavesOnlyThisAccount) {
  if (testing::running_under_wine()) {
    GTEST_SKIP() << "wine's icacls.exe is a stub that changes no access list, and its whoami.exe "
                    "ignores /user and prints no SID";
  }
  quelt::testing::TempDir folder;
  const auto file = folder.path() / "device_identity.tmp";
  // The file has to exist before its access list can be changed. The temporary stream closes it at
  // the end of the statement, before the tools run.
  std::ofstream(file) << "";
  auto restricted = restrict_file_to_current_account(file);
  ASSERT_TRUE(restricted) << restricted.error().text;
  ASSERT_TRUE(current_user_sid().has_value());
  // Given only a path, icacls prints the file's access list. "(I)" marks an inherited entry and
  // "(F)" full control.
  auto listed = run_hidden_tool(system32_tool_path(L"icacls.exe"), {file.native()});
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->out.find("(I)"), std::string::npos) << listed->out;
  EXPECT_NE(listed->out.find("(F)"), std::string::npos) << listed->out;
}

// Under wine: the whole restriction still runs its tools and reports their outcome.
TEST(AccountRestrictionWindows, TheRestrictionRunsTheSystemTools) {
  quelt::testing::TempDir folder;
  // The blank in the name makes the path reach the tool as a quoted argument.
  const auto file = folder.path() / "a b.tmp";
  std::ofstream(file) << "";
  auto restricted = restrict_file_to_current_account(file);
  ASSERT_TRUE(restricted) << restricted.error().text;
  // On Windows the tool has to fail for a file that is not there, and that failure has to come
  // back as an error.
  auto missing = lock_down_file_acl(folder.path() / "missing", "nobody");
  if (testing::running_under_wine()) {
    EXPECT_TRUE(missing) << "wine's icacls stub answers 0 for any file";
  } else {
    EXPECT_FALSE(missing);
  }
}

// GoogleTest makes a new fixture object for each test, so every test starts with an empty folder
// of its own.
class FileOpsWindows : public ::testing::Test {
 protected:
  quelt::testing::TempDir folder_;
  WindowsFileOps files_;
};

// The steps of an atomic replacement: exclusive temporary, write, flush, link the old content,
// rename over the target, shred-and-delete through the link.
TEST_F(FileOpsWindows, ReplacesAFileInOneStepKeepingTheOldContentReachable) {
  const auto target = folder_.path() / "device_identity.bin";
  const auto temporary = folder_.path() / "device_identity.tmp";
  const auto old = folder_.path() / "device_identity.old";
  std::ofstream(target, std::ios::binary) << "old content";

  auto fd = files_.open(temporary, kOpenWrite | kOpenCreate | kOpenExclusive, 0600);
  ASSERT_TRUE(fd) << fd.error().text;
  const std::string content = "new content";
  ASSERT_TRUE(files_.write_all(
      *fd, {reinterpret_cast<const std::uint8_t*>(content.data()), content.size()}));
  // Flushed before the rename, so that the target's name never points at content that has not
  // reached the disk.
  ASSERT_TRUE(files_.flush(*fd));
  // Closed before the rename further down, since Windows can refuse to rename a file that is still
  // open.
  fd->reset();

  // The temporary still exists, so the exclusive open has to fail (80 is ERROR_FILE_EXISTS)
  // instead of reusing the file.
  auto again = files_.open(temporary, kOpenWrite | kOpenCreate | kOpenExclusive, 0600);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().text.ends_with(" (os error 80)")) << again.error().text;

  // The link gives the old content a second name. It has to be made before the rename, which takes
  // the first name away.
  ASSERT_TRUE(files_.link(target, old));
  ASSERT_TRUE(files_.rename(temporary, target));
  EXPECT_EQ(read_all(target), "new content");
  EXPECT_EQ(read_all(old), "old content");
  EXPECT_FALSE(std::filesystem::exists(temporary));
  ASSERT_TRUE(files_.unlink(old));
  EXPECT_FALSE(std::filesystem::exists(old));
}

TEST_F(FileOpsWindows, FailuresCarryTheSystemErrorText) {
  const auto missing = folder_.path() / "missing.bin";
  auto opened = files_.open(missing, kOpenRead, 0);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().text, os_error_text_of(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(opened.error().kind, ErrorKind::kNotFound);
  EXPECT_EQ(files_.unlink(missing).error().text, os_error_text_of(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(files_.rename(missing, folder_.path() / "x"));
  EXPECT_FALSE(files_.link(missing, folder_.path() / "y"));
}

// A folder is opened only when one is asked for: a folder where a file is meant fails at the
// open, not at the first write, and a file is not taken for a folder.
TEST_F(FileOpsWindows, AFolderOpensOnlyWhenOneIsMeant) {
  const auto folder = folder_.path() / "device_identity.tmp";
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  // Creating and truncating are among the flags, so the check after the loop also shows that none
  // of these attempts replaced the folder.
  for (const OpenFlags flags : {kOpenWrite | kOpenCreate | kOpenTruncate,
                                kOpenReadWrite | kOpenCreate, kOpenRead, kOpenWrite}) {
    auto opened = files_.open(folder, flags, 0600);
    ASSERT_FALSE(opened) << static_cast<unsigned>(flags);
    EXPECT_EQ(opened.error().text, os_error_text_of(ERROR_ACCESS_DENIED))
        << static_cast<unsigned>(flags);
  }
  EXPECT_TRUE(std::filesystem::is_directory(folder));

  auto opened_folder = files_.open(folder, kOpenRead | kOpenFolder, 0);
  ASSERT_TRUE(opened_folder) << opened_folder.error().text;

  const auto file = folder_.path() / "device_identity.bin";
  std::ofstream(file, std::ios::binary) << "content";
  // Asking for a folder and meeting a file gives an error of its own, ERROR_DIRECTORY, and leaves
  // the file's content alone.
  auto not_a_folder = files_.open(file, kOpenRead | kOpenFolder, 0);
  ASSERT_FALSE(not_a_folder);
  EXPECT_EQ(not_a_folder.error().text, os_error_text_of(ERROR_DIRECTORY));
  EXPECT_EQ(read_all(file), "content");
}

TEST_F(FileOpsWindows, TruncatingALeftoverTemporaryAndManyReplacements) {
  const auto target = folder_.path() / "auth_refresh.bin";
  const auto temporary = folder_.path() / "auth_refresh.tmp";
  // At 39 bytes it is longer than "round 0" with 7, so without truncation its tail would remain
  // behind the new content.
  std::ofstream(temporary, std::ios::binary) << "a long leftover of an interrupted write";
  // The first round meets the leftover and no target. Later rounds create the temporary anew,
  // since the rename took it away, and replace an existing target.
  for (int i = 0; i < 200; ++i) {
    auto fd = files_.open(temporary, kOpenWrite | kOpenCreate | kOpenTruncate, 0600);
    ASSERT_TRUE(fd) << fd.error().text;
    const std::string content = "round " + std::to_string(i);
    ASSERT_TRUE(files_.write_all(
        *fd, {reinterpret_cast<const std::uint8_t*>(content.data()), content.size()}));
    ASSERT_TRUE(files_.flush(*fd));
    fd->reset();
    ASSERT_TRUE(files_.rename(temporary, target)) << i;
    ASSERT_EQ(read_all(target), content);
  }
}

// What the core asks of the port besides replacing a file: a folder flushed through a handle
// with write access, its names listed as they are (UTF-16, not narrowed), the status of a file
// and of a folder, cutting and appending.
TEST_F(FileOpsWindows, FoldersAreFlushedListedAndFilesDescribed) {
  ASSERT_TRUE(sync_folder(files_, folder_.path()));

  // The accented letters are outside ASCII and the last character needs a surrogate pair in
  // UTF-16, so a name passed through a narrow code page would not come back the same.
  const std::filesystem::path accented =
      folder_.path() / std::filesystem::path(L"r\u00e9sum\u00e9 \U0001F600.bin");
  std::ofstream(accented, std::ios::binary) << "abcdef";
  ASSERT_TRUE(files_.create_folder(folder_.path() / "sub", 0700));
  ASSERT_TRUE(files_.create_folder(folder_.path() / "sub", 0700));  // already there
  auto names = files_.list(folder_.path());
  ASSERT_TRUE(names) << names.error().text;
  // The order of a listing is not relied on. After sorting, the name starting with "r" comes
  // before "sub"; names come without their folder, and "." and ".." are not among them.
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::filesystem::path>{accented.filename(), "sub"}));
  auto missing = files_.list(folder_.path() / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ErrorKind::kNotFound);

  auto folder_status = files_.status(folder_.path() / "sub");
  ASSERT_TRUE(folder_status) << folder_status.error().text;
  EXPECT_EQ(folder_status->type, FileType::kFolder);
  auto gone = files_.status(folder_.path() / "gone");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind, ErrorKind::kNotFound);

  auto file = files_.open(accented, kOpenReadWrite, 0);
  ASSERT_TRUE(file) << file.error().text;
  auto info = files_.status(*file);
  ASSERT_TRUE(info) << info.error().text;
  EXPECT_EQ(info->type, FileType::kRegular);
  EXPECT_EQ(info->size, 6U);
  EXPECT_EQ(info->links, 1U);
  EXPECT_TRUE(info->own);
  // Cutting must leave the file position at the start: the read that follows expects "ab", and
  // from position 2 it would get nothing. It also returns 2 bytes although the buffer holds 8.
  ASSERT_TRUE(files_.truncate(*file, 2));
  std::uint8_t buffer[8] = {};
  auto got = files_.read(*file, buffer);
  ASSERT_TRUE(got);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer), *got), "ab");
  ASSERT_TRUE(files_.close(*file));

  auto appended = files_.open(accented, kOpenWrite | kOpenAppend, 0);
  ASSERT_TRUE(appended) << appended.error().text;
  // Moves to the start on purpose. A file opened for appending still has to write at its end,
  // giving "abcd"; a write at the position would leave "cd".
  ASSERT_TRUE(files_.seek(*appended, 0));
  const std::string more = "cd";
  ASSERT_TRUE(files_.write_all(*appended,
                               {reinterpret_cast<const std::uint8_t*>(more.data()), more.size()}));
  appended->reset();
  EXPECT_EQ(read_all(accented), "abcd");
}

// A symbolic link where a file is meant is refused, never written through.
TEST_F(FileOpsWindows, ALinkIsNotFollowed) {
  const auto outside = folder_.path() / "outside";
  std::ofstream(outside, std::ios::binary) << "not ours";
  const auto link = folder_.path() / "device_identity.tmp";
  // Making a symbolic link needs a privilege, or developer mode together with this flag, so a
  // refusal skips the test instead of failing it.
  if (::CreateSymbolicLinkW(link.c_str(), outside.c_str(),
                            SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) == FALSE) {
    GTEST_SKIP() << "no symbolic link can be made here: " << os_error_text_of(::GetLastError());
  }
  if (testing::running_under_wine()) {
    GTEST_SKIP() << "wine keeps a symbolic link as a Unix link, which its CreateFileW follows "
                    "even with FILE_FLAG_OPEN_REPARSE_POINT";
  }
  // The status describes the link itself and not the file it points to.
  auto status = files_.status(link);
  ASSERT_TRUE(status) << status.error().text;
  EXPECT_EQ(status->type, FileType::kLink);
  // Opened with truncation, so following the link would already empty the outside file, without
  // any write. The last check would show that.
  auto opened = files_.open(link, kOpenWrite | kOpenTruncate, 0);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().text, os_error_text_of(ERROR_CANT_RESOLVE_FILENAME));
  EXPECT_EQ(read_all(outside), "not ours");
}

}  // namespace
}  // namespace quelt::platform::windows
