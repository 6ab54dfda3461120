/*
 * Starts programs with posix_spawn, waits for processes and ends the current one. Both ways of
 * starting share the same array builder and signal attributes, but a detached child is left to
 * run, while a tool run is polled, bounded in time and reaped. A tool's output travels through a
 * pipe to a reader thread, which collects it in state shared with the caller. The environment
 * saved at construction is handed out on request; tool runs read the live one instead.
 */
#include "platform/linux/processes_linux.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <thread>

#include "util/unique_fd.hpp"
#include "util/utf8.hpp"

extern char** environ;

namespace quelt::platform::linux_adapter {
namespace {

// How often a running tool's status is checked.
constexpr std::chrono::milliseconds kPollPeriod{100};

// argv/envp arrays pointing into `strings`, which must outlive them.
template <class Strings>
std::vector<char*> c_array(const Strings& strings) {
  // Two strings give three pointers, the last one null, which is how posix_spawn finds the end.
  // The const_cast only fits its signature; the strings are not written to.
  std::vector<char*> array;
  array.reserve(strings.size() + 1);
  for (const auto& s : strings) array.push_back(const_cast<char*>(s.c_str()));
  array.push_back(nullptr);
  return array;
}

// Spawn attributes every child gets: no blocked signals, default handling of the ones this
// process may have changed.
class SpawnAttributes {
 public:
  SpawnAttributes() {
    posix_spawnattr_init(&attr_);
    sigset_t empty;
    sigemptyset(&empty);
    posix_spawnattr_setsigmask(&attr_, &empty);
    sigset_t defaults;
    sigemptyset(&defaults);
    // A signal that is ignored stays ignored across exec, so the child would inherit that unless
    // it is reset here.
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigdefault(&attr_, &defaults);
    // Without these flags posix_spawn disregards the mask and the default set stored above.
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attr_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  const posix_spawnattr_t* get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_{};
};

// Ties the file actions' init and destroy to a scope, so that every early return releases them.
// The child carries the actions out in the order they were added.
class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
};

// What the reader thread collects; shared so a killed tool's reader can outlive the call.
struct ReaderState {
  std::mutex mutex;
  std::string bytes;
};

// Runs on the reader thread and takes over fd. The lock is held only for the append, never during
// a read that may block. End of file comes once every copy of the write end is closed, including
// copies that the tool's own children inherited.
void read_child_output(int fd, const std::shared_ptr<ReaderState>& state) {
  UniqueFd owned(fd);
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(owned.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // end of the pipe, or a read error: keep what arrived
    std::lock_guard<std::mutex> hold(state->mutex);
    state->bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

std::vector<std::string> current_environment() {
  std::vector<std::string> entries;
  // environ itself can be null, for instance after clearenv, hence the first check.
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    entries.emplace_back(*entry);
  }
  return entries;
}

// SIGKILL cannot be caught or ignored, so the blocking wait ends once the kernel has taken the
// child down. Waiting also collects the exit status, which keeps a zombie from staying behind.
void kill_and_reap(pid_t pid) {
  (void)::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

LinuxProcesses::LinuxProcesses() : launch_environment_(current_environment()) {}

Processes::WaitResult LinuxProcesses::wait_for_exit(std::uint32_t pid,
                                                    std::chrono::milliseconds timeout) {
  // pid_t is a signed 32-bit number here: anything above 0x7FFFFFFF would turn negative in the
  // cast below.
  if (pid == 0 || pid > 0x7FFFFFFFu) {
    return WaitResult::kCannotOpen;
  }
  // A pidfd keeps naming the same process even if its number is reused, works for processes that
  // are not our children, and becomes readable when the process exits.
  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)));
  if (!pidfd) {
    return WaitResult::kCannotOpen;
  }
  // Fixed once, so that a wait interrupted by a signal resumes with the time left rather than the
  // full timeout.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Rounded up: a wait never ends before its limit.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd entry{pidfd.get(), POLLIN, 0};
    // With 0.3 ms left, poll gets 1. Past the deadline it gets 0 and checks once without blocking;
    // a negative value would mean waiting forever.
    const int ready = ::poll(&entry, 1, static_cast<int>(std::max<long long>(0, left.count())));
    if (ready > 0) return WaitResult::kExited;
    if (ready == 0) return WaitResult::kTimedOut;
    if (errno != EINTR) return WaitResult::kFailed;
  }
}

std::vector<std::string> LinuxProcesses::environment() { return launch_environment_; }

Status LinuxProcesses::spawn_detached(const std::filesystem::path& program,
                                      const std::vector<OsString>& args,
                                      const std::vector<std::string>& environment) {
  if (!program.is_absolute()) {
    return fail("programs are started by absolute path only", ErrorKind::kInvalidInput);
  }
  // args supplies the whole argv, including argv[0]; program only selects the file to run.
  auto argv = c_array(args);
  auto envp = c_array(environment);
  SpawnAttributes attributes;
  pid_t child = 0;
  const int error =
      ::posix_spawn(&child, program.c_str(), nullptr, attributes.get(), argv.data(), envp.data());
  if (error != 0) {
    // posix_spawn returns the error number itself instead of setting errno.
    return fail_io({error, std::generic_category()});
  }
  return {};
}

// Returns the tool's standard output only when it exits with code 0 in time. Failure to start, a
// non-zero code, death by a signal and a timeout all give nullopt.
std::optional<std::string> LinuxProcesses::run_with_timeout(const std::filesystem::path& program,
                                                            const std::vector<std::string>& args,
                                                            std::chrono::milliseconds limit) {
  if (!program.is_absolute()) {
    return std::nullopt;
  }
  int pipe_fds[2];
  // Close-on-exec keeps the original pipe ends out of the tool; the dup2 copies made below lose
  // the flag and so survive exec.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    return std::nullopt;
  }
  UniqueFd read_end(pipe_fds[0]);
  UniqueFd write_end(pipe_fds[1]);
  UniqueFd null_device(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!null_device) {
    return std::nullopt;
  }

  FileActions actions;
  posix_spawn_file_actions_adddup2(actions.get(), null_device.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(actions.get(), null_device.get(), STDERR_FILENO);
  auto argv = c_array(args);
  const auto env = current_environment();
  auto envp = c_array(env);
  SpawnAttributes attributes;
  pid_t child = 0;
  if (::posix_spawn(&child, program.c_str(), actions.get(), attributes.get(), argv.data(),
                    envp.data()) != 0) {
    return std::nullopt;
  }
  write_end.reset();  // the child holds the only write end now

  auto state = std::make_shared<ReaderState>();
  std::thread reader;
  try {
    reader = std::thread(read_child_output, read_end.release(), state);
  } catch (const std::system_error&) {
    // With no reader the tool could block on a full pipe, so it is ended at once.
    kill_and_reap(child);
    return std::nullopt;
  }

  // The limit is checked only between polls: with 250 ms, the checks fall at about 0, 100, 200 and
  // 300 ms, and the tool is killed at the last.
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) {
      kill_and_reap(child);
      reader.detach();
      return std::nullopt;
    }
    if (done == child) {
      // Joined before the bytes are used, since output may still sit in the pipe after the tool
      // has exited.
      reader.join();
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
      }
      std::lock_guard<std::mutex> hold(state->mutex);
      // Output that is not valid UTF-8 becomes an empty string, which callers can tell from the
      // nullopt of a failed run.
      return utf8::is_valid(state->bytes) ? state->bytes : std::string();
    }
    if (std::chrono::steady_clock::now() - start >= limit) {
      kill_and_reap(child);
      // The reader ends when the last write end closes; its text is dropped.
      reader.detach();
      return std::nullopt;
    }
    std::this_thread::sleep_for(kPollPeriod);
  }
}

// _exit skips atexit handlers, static destructors and the flushing of stdio buffers.
void LinuxProcesses::terminate_current_impl(int code) { ::_exit(code); }

}  // namespace quelt::platform::linux_adapter
