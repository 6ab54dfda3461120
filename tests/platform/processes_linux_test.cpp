/*
 * Runs real system tools through LinuxProcesses to check how it captures output, waits on a
 * process id, starts a detached program and reports the environment. The children are ordinary
 * programs such as sh, printf and sleep, so the tests need them at the absolute paths used here.
 * Tests that wait on an id start the child themselves through start() and must also reap it,
 * because an ended child keeps its id until then. Time checks leave wide margins above and are
 * exact only below, so a slow machine does not fail them.
 */
#include "platform/linux/processes_linux.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/hang_bound.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace quelt::platform::linux_adapter {
namespace {

using std::chrono::milliseconds;
using Wait = Processes::WaitResult;

// Takes args by value because posix_spawn wants writable char pointers, which stay valid until the
// call returns. The first entry is both the program path and its argv[0]; it is not searched for
// in PATH. The caller owns the child and has to waitpid on it.
pid_t start(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  EXPECT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  return pid;
}

TEST(RunWithTimeout, AnswersTheOutputOfAToolThatSucceeds) {
  LinuxProcesses processes;
  EXPECT_EQ(processes.run_with_timeout("/usr/bin/printf", {"printf", "%s-%s-%s\n", "a", "b", "c"},
                                       std::chrono::seconds(15)),
            "a-b-c\n");
}

TEST(RunWithTimeout, FailureModesGiveNothing) {
  LinuxProcesses processes;
  // The limit is far longer than these tools need, so an absent result comes from the failure
  // itself and not from a timeout. In the last case the tool receives \377, the octal escape for
  // byte 0xFF, which never occurs in UTF-8; the tool succeeded, so the answer is a present but
  // empty string.
  const auto limit = std::chrono::seconds(15);
  // A tool that prints and exits with code 1.
  EXPECT_EQ(processes.run_with_timeout("/bin/sh", {"sh", "-c", "echo text; exit 1"}, limit),
            std::nullopt);
  // A tool that does not exist.
  EXPECT_EQ(processes.run_with_timeout("/nonexistent/tool", {"tool"}, limit), std::nullopt);
  // A bare name is never looked up.
  EXPECT_EQ(processes.run_with_timeout("printf", {"printf", "x"}, limit), std::nullopt);
  // Output that is not UTF-8 reads as the empty text.
  EXPECT_EQ(processes.run_with_timeout("/usr/bin/printf", {"printf", "\\377"}, limit), "");
}

TEST(RunWithTimeout, AToolThatOutlivesTheLimitIsKilled) {
  LinuxProcesses processes;
  const auto start_time = std::chrono::steady_clock::now();
  EXPECT_EQ(processes.run_with_timeout("/bin/sleep", {"sleep", "60"}, milliseconds(300)),
            std::nullopt);
  // Well short of the tool's own 60 s, with room for a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start_time, std::chrono::seconds(20));
}

TEST(RunWithTimeout, AChattyToolCannotBlockOnItsPipe) {
  LinuxProcesses processes;
  // A million bytes is far more than a Linux pipe holds by default (64 KiB), so the output has to
  // be drained while the tool runs. If it were read only after the exit, the tool would block on
  // its write and the run would end at the limit.
  auto output = processes.run_with_timeout(
      "/bin/sh", {"sh", "-c", "head -c 1000000 /dev/zero | tr '\\0' x"}, std::chrono::seconds(15));
  ASSERT_TRUE(output);
  EXPECT_EQ(output->size(), 1000000u);
}

TEST(WaitForExit, TellsEndedRunningAndMissingProcessesApart) {
  LinuxProcesses processes;
  // The child is reaped only after the wait, so even if it ends first its id still exists and the
  // answer must be kExited, not kCannotOpen.
  const pid_t quick = start({"/bin/sleep", "0.1"});
  EXPECT_EQ(processes.wait_for_exit(static_cast<std::uint32_t>(quick), testing::kHangBound),
            Wait::kExited);
  ::waitpid(quick, nullptr, 0);

  const pid_t slow = start({"/bin/sleep", "30"});
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(processes.wait_for_exit(static_cast<std::uint32_t>(slow), milliseconds(200)),
            Wait::kTimedOut);
  // The clock was read before the call, so a wait that gives up before its full 200 ms fails here.
  EXPECT_GE(std::chrono::steady_clock::now() - begin, milliseconds(200));
  ::kill(slow, SIGKILL);
  ::waitpid(slow, nullptr, 0);

  // Reaped: the id names no process any more.
  EXPECT_EQ(processes.wait_for_exit(static_cast<std::uint32_t>(slow), milliseconds(200)),
            Wait::kCannotOpen);
  // Neither value can name one process: 0 is no process id, and 0x80000000 turns negative as a
  // 32-bit pid_t.
  EXPECT_EQ(processes.wait_for_exit(0, milliseconds(200)), Wait::kCannotOpen);
  EXPECT_EQ(processes.wait_for_exit(0x80000000u, milliseconds(200)), Wait::kCannotOpen);
}

TEST(SpawnDetached, StartsTheProgramWithExactlyTheGivenArgumentsAndEnvironment) {
  testing::TempDir tmp;
  LinuxProcesses processes;
  const auto out = tmp.path() / "out";
  // With sh -c, the argument after the script becomes $0, here the output path, and "two words"
  // becomes $1. The script writes to a side file and renames it at the end, so the loop below
  // never finds a half-written result.
  ASSERT_TRUE(processes.spawn_detached("/bin/sh",
                                       {"sh", "-c",
                                        "printf '%s|%s|' \"$1\" \"$FOO\" > \"$0.tmp\"; env | sort "
                                        ">> \"$0.tmp\"; mv \"$0.tmp\" \"$0\"",
                                        out.string(), "two words"},
                                       {"FOO=bar baz", "PATH=/usr/bin:/bin"}));
  // A detached start gives no id to wait on, so the appearance of the file is the sign that the
  // program has finished writing.
  const auto give_up = std::chrono::steady_clock::now() + testing::kHangBound;
  while (!std::filesystem::exists(out) && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(milliseconds(50));
  }
  std::ifstream in(out);
  std::stringstream content;
  content << in.rdbuf();
  const std::string text = content.str();
  // The first line reads "two words|bar baz|FOO=bar baz". Its first 19 characters are 10 for the
  // argument with its bar, 8 for the variable with its bar, and the F that opens the sorted
  // environment.
  EXPECT_EQ(text.substr(0, text.find('\n') + 1).substr(0, 19), "two words|bar baz|F");
  EXPECT_EQ(text.find("HOME="), std::string::npos) << text;  // nothing inherited

  EXPECT_FALSE(processes.spawn_detached("sh", {"sh"}, {}));
  EXPECT_FALSE(processes.spawn_detached("/nonexistent/program", {"x"}, {}));
}

TEST(Environment, IsTheOneThisProcessStartedWithNotWhatItSetLater) {
  ::setenv("QUELT_TEST_VARIABLE", "v=1", 1);
  LinuxProcesses processes;  // built first thing at start-up
  // Set later, as compatibility mode sets the renderer switch: never handed to a restart.
  ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
  ::setenv("QUELT_TEST_VARIABLE", "changed", 1);
  const auto env = processes.environment();
  // The value itself holds an equals sign, so the entry must come back whole as NAME=v=1, with the
  // value from before the object was built.
  EXPECT_NE(std::find(env.begin(), env.end(), "QUELT_TEST_VARIABLE=v=1"), env.end());
  for (const auto& entry : env) {
    EXPECT_NE(entry.rfind("WEBKIT_DISABLE_DMABUF_RENDERER=", 0), 0u) << entry;
  }
  ::unsetenv("QUELT_TEST_VARIABLE");
  ::unsetenv("WEBKIT_DISABLE_DMABUF_RENDERER");
}

}  // namespace
}  // namespace quelt::platform::linux_adapter
