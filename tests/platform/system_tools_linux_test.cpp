/*
 * Checks how web-view helper processes are found, counted and stopped, first on a made-up process
 * tree and then on a real child process. The made-up tree goes through scan_processes into
 * profile_helpers, which gets the marker, the process id and the user id as arguments, so that
 * result does not depend on the machine. The other tests go through LinuxSystemTools, once with
 * the real /proc and once with a folder that does not exist.
 */
#include "platform/linux/system_tools_linux.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

extern char** environ;

namespace quelt::platform::linux_adapter {
namespace {

// A /proc look-alike with just the files the scan reads.
class FakeProc {
 public:
  // Writes one process entry. The user id is repeated four times because a real status file lists
  // the real, effective, saved and filesystem ids. The exe link may dangle, since its target is
  // only a name to be read.
  void add(int pid, int ppid, int uid, const std::string& exe,
           const std::vector<std::string>& env = {}) {
    const auto dir = tmp.path() / std::to_string(pid);
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "status") << "Name:\tx\nPPid:\t" << ppid << "\nUid:\t" << uid << "\t" << uid
                                  << "\t" << uid << "\t" << uid << "\n";
    std::filesystem::create_symlink("/usr/lib/webkit/" + exe, dir / "exe");
    std::ofstream environ_file(dir / "environ", std::ios::binary);
    // Each entry ends in a NUL, as in a real environ file, so an exact match can be told from a
    // longer value.
    for (const auto& entry : env) environ_file << entry << '\0';
  }
  testing::TempDir tmp;
};

// Expects 101 as a direct child, 104 as a grandchild through 105, and 102 by its marker alone,
// although its parent is 1. 103 shows that a value which merely starts with the marker does not
// match.
TEST(ProfileHelpers, FindsDescendantsAndMarkedOrphansOfThisUserOnly) {
  FakeProc proc;
  const std::string marker =
      "QUELT_MAIL_WEBVIEW_PROFILE=/home/u/.local/share/com.queltmail.desk/EBWebView";
  proc.add(100, 1, 1000, "quelt-mail", {marker});
  proc.add(101, 100, 1000, "WebKitWebProcess");                     // child of this process
  proc.add(102, 1, 1000, "WebKitNetworkProcess", {"A=1", marker});  // orphan of an earlier launch
  proc.add(103, 1, 1000, "WebKitWebProcess", {marker + "2"});       // another profile
  proc.add(105, 100, 1000, "bwrap");                                // a sandbox launcher
  proc.add(104, 105, 1000, "WebKitGPUProcess");                     // below it
  proc.add(106, 1, 1001, "WebKitWebProcess", {marker});             // another user
  proc.add(107, 100, 1000, "sh", {marker});                         // not a web-view helper
  std::filesystem::create_directories(proc.tmp.path() / "self");
  std::filesystem::create_directories(proc.tmp.path() / "108");  // vanished: no status

  auto found = profile_helpers(scan_processes(proc.tmp.path()), marker, 100, 1000);
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<pid_t>{101, 102, 104}));
}

// The helper is spawned before the tools object exists, so its environment does not name this
// test's profile folder and it has to be found as a child of this process.
TEST(LinuxSystemTools, CountsAndStopsARealHelperOfThisProcess) {
  testing::TempDir tmp;
  // A stand-in helper: a copy of sleep under a helper's name, started by this process.
  const auto helper = tmp.path() / "WebKitWebProcess";
  std::filesystem::copy_file("/bin/sleep", helper);
  std::string program = helper.string();
  std::string seconds = "30";
  char* argv[] = {program.data(), seconds.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);

  LinuxSystemTools tools(tmp.path() / "EBWebView");
  EXPECT_EQ(std::string(std::getenv(kWebviewProfileVariable)), (tmp.path() / "EBWebView").string());
  std::optional<std::uint32_t> counted;
  // Tries at most 50 times with 20 ms between tries, about one second, before the expectation
  // below decides.
  for (int i = 0; i < 50 && counted != 1u; ++i) {  // until the child has exec'd
    counted = tools.webview_processes(false);
    if (counted != 1u) ::usleep(20'000);
  }
  EXPECT_EQ(counted, 1u);
  EXPECT_EQ(::kill(pid, 0), 0);  // counting stops nothing

  EXPECT_EQ(tools.webview_processes(true), 1u);
  int status = 0;
  // Reaping removes the child's /proc entry, which the final count of 0 needs. WIFSIGNALED tells a
  // stopped helper from a sleep that ran out.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(tools.webview_processes(false), 0u);
}

// An unreadable process folder gives no count at all, which callers can tell from a count of 0,
// while the engine version is still reported.
TEST(LinuxSystemTools, ReportsTheEngineVersionAndFailsWithoutProc) {
  testing::TempDir tmp;
  LinuxSystemTools tools(tmp.path() / "EBWebView", tmp.path() / "no-proc");
  auto version = tools.webview_runtime_version();
  ASSERT_TRUE(version);
  EXPECT_TRUE(std::regex_match(*version, std::regex("[0-9]+\\.[0-9]+\\.[0-9]+"))) << *version;
  EXPECT_EQ(tools.webview_processes(false), std::nullopt);
  EXPECT_FALSE(tools.schedule_webview_cleanup(1));
}

}  // namespace
}  // namespace quelt::platform::linux_adapter
