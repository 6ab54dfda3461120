// The adapter's start-up helpers that run outside the toolkit: the dialog-only mode's
// arguments and answers, the web sandbox probe, and the installed application icons.

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/linux/app_identity_linux.hpp"
#include "platform/linux/dialog_helper_linux.hpp"
#include "platform/linux/web_sandbox_linux.hpp"
#include "support/temp_dir.hpp"

namespace quelt::platform::linux_adapter {
namespace {

using Answer = Dialogs::Answer;

// Writes an executable shell script that plays the helper or bwrap. The stream is a temporary,
// closed at the end of its statement, so the text is on file before the script runs; Linux refuses
// to execute a file still open for writing.
std::filesystem::path script(const testing::TempDir& tmp, const std::string& name,
                             const std::string& body) {
  const auto path = tmp.path() / name;
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  ::chmod(path.c_str(), 0700);
  return path;
}

// A file that cannot be opened gives an empty string, so a script that never ran shows up as a
// failed comparison.
std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(DialogMode, ArgumentsRoundTripAndAnythingElseIsRefused) {
  const DialogRequest request{Dialogs::Icon::kError, Dialogs::Buttons::kYesNo,
                              "Quelt Mail - Display Problem", "line 1\n\n$(touch /tmp/x) \"q\""};
  // dialog_arguments yields only what follows the program name, while the parser expects the name
  // at index 0, so the test puts one in front.
  std::vector<std::string> args{"/opt/quelt-mail"};
  for (auto& a : dialog_arguments(request)) args.push_back(a);
  auto parsed = parse_dialog_arguments(args);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->icon, Dialogs::Icon::kError);
  EXPECT_EQ(parsed->buttons, Dialogs::Buttons::kYesNo);
  EXPECT_EQ(parsed->title, request.title);
  EXPECT_EQ(parsed->text, request.text);

  // The valid form has exactly six elements. The first four rows break the count (1, 2, 5 and 7);
  // the others keep it and spoil one element: an unknown icon or button word, wrong case, another
  // switch, a title that is not UTF-8, an overlong text.
  const std::vector<std::vector<std::string>> refused = {
      {"q"},
      {"q", "--show-dialog"},
      {"q", "--show-dialog", "error", "ok", "title"},
      {"q", "--show-dialog", "error", "ok", "title", "text", "extra"},
      {"q", "--show-dialog", "fatal", "ok", "t", "x"},
      {"q", "--show-dialog", "error", "yes", "t", "x"},
      {"q", "--show-dialog", "ERROR", "ok", "t", "x"},
      {"q", "mailto:a@b.c", "error", "ok", "t", "x"},
      {"q", "--show-dialog", "info", "ok", "\xFF", "x"},
      {"q", "--show-dialog", "info", "ok", "t", std::string(70000, 'x')},
  };
  for (const auto& args_case : refused) {
    EXPECT_FALSE(parse_dialog_arguments(args_case)) << ::testing::PrintToString(args_case);
  }
}

TEST(DialogMode, ExitCodesNameTheButtonAndNothingElseDoes) {
  for (auto answer : {Answer::kOk, Answer::kYes, Answer::kNo, Answer::kClosed}) {
    EXPECT_EQ(dialog_answer(dialog_exit_code(answer)), answer);
  }
  // Ordinary process endings must not pass for a button press: 0 is a plain success, 127 a shell's
  // "command not found", and 139 is 128 + 11, a shell's report of a segmentation fault.
  for (int code : {0, 1, 2, 3, 127, 139, 255}) {
    EXPECT_EQ(dialog_answer(code), Answer::kClosed) << code;
  }
}

TEST(DialogMode, AMalformedRequestIsAUsageErrorAndOtherArgumentsAreNoRequest) {
  // argv elements are mutable char pointers, so the texts live in std::string objects that outlast
  // the calls.
  std::string exe = "quelt-mail";
  std::string flag = kShowDialogSwitch;
  std::string bad = "bad";
  char* dialog[] = {exe.data(), flag.data(), bad.data(), nullptr};
  EXPECT_EQ(run_dialog_mode(3, dialog), kDialogExitUsage);
  std::string link = "mailto:a@b.c";
  char* normal[] = {exe.data(), link.data(), nullptr};
  // A false result means the arguments ask for no dialog. The next call passes a count of 1, so
  // only the program name is considered.
  EXPECT_FALSE(run_dialog_mode(2, normal));
  EXPECT_FALSE(run_dialog_mode(1, normal));
}

TEST(DialogHelper, ThePromptsAnswerComesFromTheHelpersExitCodeAndItsArgumentsStayArguments) {
  testing::TempDir tmp;
  const auto seen = tmp.path() / "seen";
  // The script writes each argument followed by a bar, so an argument split at a space or expanded
  // by a shell would change the recorded line. Exit code 11 stands for Yes, as 12 does for No
  // below.
  const auto helper =
      script(tmp, "helper",
             "for a in \"$@\"; do printf '%s|' \"$a\"; done > '" + seen.string() + "'\nexit 11");
  const DialogRequest request{Dialogs::Icon::kWarning, Dialogs::Buttons::kYesNo, "T; rm -rf x",
                              "a `b` $(c)"};
  EXPECT_EQ(show_dialog_in_helper(helper, request), Answer::kYes);
  EXPECT_EQ(read_all(seen), "--show-dialog|warning|yes-no|T; rm -rf x|a `b` $(c)|");

  EXPECT_EQ(show_dialog_in_helper(script(tmp, "no", "exit 12"), request), Answer::kNo);
  // The script kills itself with a signal and so leaves no exit code; that counts as closed, as
  // does a helper that cannot be started.
  EXPECT_EQ(show_dialog_in_helper(script(tmp, "crash", "kill -SEGV $$"), request), Answer::kClosed);
  EXPECT_EQ(show_dialog_in_helper(tmp.path() / "missing", request), Answer::kClosed);
}

TEST(WebSandbox, EachWayBubblewrapCanFailHasItsOwnOutcome) {
  testing::TempDir tmp;
  ::unsetenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS");
  EXPECT_EQ(decide_web_sandbox(tmp.path() / "no-bwrap").outcome, WebSandboxOutcome::kBwrapMissing);

  // Created without the chmod that script() does, so the file exists but has no execute
  // permission.
  std::ofstream(tmp.path() / "not-executable") << "#!/bin/sh\n";
  EXPECT_EQ(decide_web_sandbox(tmp.path() / "not-executable").outcome,
            WebSandboxOutcome::kBwrapMissing);

  auto failed = decide_web_sandbox(
      script(tmp, "failing", "echo 'bwrap: No permissions to create new namespace' >&2\nexit 1"));
  EXPECT_EQ(failed.outcome, WebSandboxOutcome::kBwrapFailed);
  EXPECT_EQ(failed.detail, "bwrap: No permissions to create new namespace");
  EXPECT_FALSE(failed.enabled());

  // With nothing on stderr to quote, the detail falls back to the exit status.
  EXPECT_EQ(decide_web_sandbox(script(tmp, "silent", "exit 3")).detail, "exit status 3");

  const auto start = std::chrono::steady_clock::now();
  // exec makes sleep take over the shell's process, so the process the probe started is itself the
  // one that hangs, with no separate child left to outlive it.
  EXPECT_EQ(
      decide_web_sandbox(script(tmp, "hanging", "exec sleep 30"), std::chrono::milliseconds(300))
          .outcome,
      WebSandboxOutcome::kBwrapTimedOut);
  // Well short of the probe's own 30 s, with room for a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));

  // The probe sees what WebKit will be asked for.
  const auto seen = tmp.path() / "seen";
  // The script records its arguments and exits 0, which is what makes the outcome kOn.
  auto passed = decide_web_sandbox(script(tmp, "passing", "echo \"$@\" > '" + seen.string() + "'"));
  EXPECT_EQ(passed.outcome, WebSandboxOutcome::kOn);
  EXPECT_TRUE(passed.enabled());
  const auto args = read_all(seen);
  for (const char* wanted :
       {"--unshare-pid", "--unshare-net", "--unshare-ipc", "--die-with-parent"}) {
    EXPECT_NE(args.find(wanted), std::string::npos) << args;
  }

  ::setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
  // The script itself would succeed, so this outcome can come only from the variable. The value 0
  // below does not count as disabling.
  EXPECT_EQ(decide_web_sandbox(script(tmp, "passing2", "exit 0")).outcome,
            WebSandboxOutcome::kDisabledByEnvironment);
  ::setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "0", 1);
  EXPECT_EQ(decide_web_sandbox(script(tmp, "passing3", "exit 0")).outcome, WebSandboxOutcome::kOn);
  ::unsetenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS");
}

TEST(WebSandbox, TheRealBubblewrapBuildsTheSandboxHere) {
  if (::access(kBubblewrapPath, X_OK) != 0) {
    // On CI a missing bubblewrap fails the test, so the real probe cannot drop out unnoticed;
    // elsewhere it is skipped.
    if (std::getenv("CI") != nullptr)
      FAIL() << "bubblewrap is missing (scripts/bootstrap installs it)";
    GTEST_SKIP() << "bubblewrap is not installed";
  }
  const auto decision = decide_web_sandbox();
  EXPECT_EQ(decision.outcome, WebSandboxOutcome::kOn) << decision.detail;
}

TEST(AppIcons, EverySizeIsInstalledAsAPngOfThatSizeAndNotRewrittenWhenUnchanged) {
  testing::TempDir tmp;
  ASSERT_TRUE(install_app_icons(tmp.path(), "com.queltmail.desk"));
  std::vector<std::pair<std::filesystem::path, ino_t>> installed;
  for (int size : {16, 24, 32, 48, 64, 128, 256}) {
    const std::string n = std::to_string(size);
    const auto path = tmp.path() / "icons/hicolor" / (n + "x" + n) / "apps/com.queltmail.desk.png";
    const auto bytes = read_all(path);
    // The height field ends at byte 23, so more than 24 bytes keeps every index below in range. It
    // also stops a missing icon here, before substr could throw on an empty string.
    ASSERT_GT(bytes.size(), 24u) << path;
    EXPECT_EQ(bytes.substr(1, 3), "PNG");
    // IHDR: big-endian width and height at bytes 16 and 20.
    auto be32 = [&](std::size_t at) {
      // Without the casts a byte of 0x80 or more could be negative where char is signed and spoil
      // the sum: width 128 is stored as 00 00 00 80. Width 256 is 00 00 01 00, so 1 << 8.
      return (static_cast<unsigned char>(bytes[at]) << 24) |
             (static_cast<unsigned char>(bytes[at + 1]) << 16) |
             (static_cast<unsigned char>(bytes[at + 2]) << 8) |
             static_cast<unsigned char>(bytes[at + 3]);
    };
    EXPECT_EQ(be32(16), size);
    EXPECT_EQ(be32(20), size);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    installed.emplace_back(path, info.st_ino);
  }
  // A damaged icon is replaced; intact ones stay the same files.
  std::ofstream(installed[0].first, std::ios::trunc) << "broken";
  ASSERT_TRUE(install_app_icons(tmp.path(), "com.queltmail.desk"));
  EXPECT_EQ(read_all(installed[0].first).substr(1, 3), "PNG");
  // Starts at 1 because entry 0, the 16-pixel icon, is the one damaged above and may have a new
  // inode.
  for (std::size_t i = 1; i < installed.size(); ++i) {
    struct stat info {};
    ASSERT_EQ(::stat(installed[i].first.c_str(), &info), 0);
    EXPECT_EQ(info.st_ino, installed[i].second) << installed[i].first;
  }
}

}  // namespace
}  // namespace quelt::platform::linux_adapter
