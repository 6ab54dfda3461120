/*
 * Finds out whether bubblewrap can build its namespaces by running it once as a child process
 * around a program that does nothing, and judging by the exit status. The cheap tests come first,
 * the environment variable and then the execute permission, and only when both pass is anything
 * spawned. The child's error output goes into a pipe, which is read once the child has ended and
 * then explains a failure. Meanwhile the calling thread polls for the child's end until the time
 * limit, after which the child is killed and waited for.
 */
#include "platform/linux/web_sandbox_linux.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "util/unique_fd.hpp"

extern char** environ;

namespace quelt::platform::linux_adapter {
namespace {

constexpr std::chrono::milliseconds kPollPeriod{10};
constexpr std::size_t kMaxDetail = 200;

// The namespaces WebKit's launcher asks bubblewrap for, around a program that does nothing.
const std::vector<std::string>& probe_arguments(const std::string& bubblewrap) {
  // Static, so the c_str pointers that the caller collects from it for argv stay valid throughout
  // the spawn. The two "-try" options let bubblewrap carry on without that namespace; the other
  // unshare options make it fail, which is what the probe wants to learn.
  static const std::vector<std::string> arguments = {bubblewrap,
                                                     "--die-with-parent",
                                                     "--unshare-user-try",
                                                     "--unshare-pid",
                                                     "--unshare-ipc",
                                                     "--unshare-uts",
                                                     "--unshare-net",
                                                     "--unshare-cgroup-try",
                                                     "--ro-bind",
                                                     "/",
                                                     "/",
                                                     "--proc",
                                                     "/proc",
                                                     "--dev",
                                                     "/dev",
                                                     "--",
                                                     "/usr/bin/true"};
  return arguments;
}

std::string first_line(const std::string& text) {
  // Without a newline find gives npos, and substr then takes the whole text. The cut below counts
  // bytes, not characters.
  std::string line = text.substr(0, text.find('\n'));
  if (line.size() > kMaxDetail) line.resize(kMaxDetail);
  return line;
}

std::string read_available(int fd) {
  std::string text;
  char buffer[512];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // End of file and an empty non-blocking pipe both stop the loop here. The size is tested
    // before appending, so the text can pass 4096 by one buffer at most: 4096 + 512 = 4608 bytes.
    if (n <= 0 || text.size() > 4096) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

}  // namespace

WebSandboxDecision decide_web_sandbox(const std::filesystem::path& bubblewrap,
                                      std::chrono::milliseconds limit) {
  const char* disabled = std::getenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS");  // NOLINT
  // Only an unset variable or exactly "0" lets the probe go on; "1" and "false" alike end it here.
  if (disabled != nullptr && std::strcmp(disabled, "0") != 0) {
    return {WebSandboxOutcome::kDisabledByEnvironment, {}};
  }
  if (::access(bubblewrap.c_str(), X_OK) != 0) {
    return {WebSandboxOutcome::kBwrapMissing, {}};
  }

  int pipe_fds[2];
  // Close-on-exec keeps these descriptors out of the child, except for the copy that dup2 makes as
  // its stderr. Non-blocking means that a read returns at once even if some process still holds
  // the write end, and that a full pipe cannot stall the child, since the copy shares the flag.
  if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    return {WebSandboxOutcome::kBwrapFailed, std::strerror(errno)};
  }
  UniqueFd read_end(pipe_fds[0]);
  UniqueFd write_end(pipe_fds[1]);
  UniqueFd null_device(::open("/dev/null", O_RDWR | O_CLOEXEC));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (null_device) {
    posix_spawn_file_actions_adddup2(&actions, null_device.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, null_device.get(), STDOUT_FILENO);
  }
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDERR_FILENO);
  const auto& arguments = probe_arguments(bubblewrap.string());
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t child = 0;
  const int error =
      ::posix_spawn(&child, bubblewrap.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Drops the parent's copy of the write end, so that reading can meet end of file once the
  // child's copies are closed.
  write_end.reset();
  if (error != 0) {
    // The access test passed earlier, but the file may have gone since. posix_spawn returns its
    // error instead of setting errno, hence strerror(error).
    return {error == ENOENT ? WebSandboxOutcome::kBwrapMissing : WebSandboxOutcome::kBwrapFailed,
            std::strerror(error)};
  }

  // A steady clock, so that setting the system time neither shortens nor stretches the limit. With
  // 5000 ms and a 10 ms period the loop polls about 500 times at most.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done < 0 && errno == EINTR) continue;
    if (done == child) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        return {WebSandboxOutcome::kOn, {}};
      }
      std::string said = first_line(read_available(read_end.get()));
      // A silent failure still gets a detail: exit code 1 reads "exit status 1", a child killed by
      // signal 9 "ended by signal 9".
      if (said.empty()) {
        said = WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                 : "ended by signal " + std::to_string(WTERMSIG(status));
      }
      return {WebSandboxOutcome::kBwrapFailed, said};
    }
    // Tested after waitpid, so a child that has already ended is judged by its status even when
    // the limit has just passed.
    if (done < 0 || std::chrono::steady_clock::now() >= deadline) {
      (void)::kill(child, SIGKILL);
      // Waits without WNOHANG to collect the killed child, which would otherwise stay behind as a
      // zombie; a wait cut short by a signal is repeated.
      while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
      return {done < 0 ? WebSandboxOutcome::kBwrapFailed : WebSandboxOutcome::kBwrapTimedOut, {}};
    }
    std::this_thread::sleep_for(kPollPeriod);
  }
}

}  // namespace quelt::platform::linux_adapter
