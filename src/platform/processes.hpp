#pragma once
// Other processes: waiting for one to end, starting one detached, running a hidden tool under a
// time limit, and ending this process. Callable from any thread; every call blocks only its
// caller.

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/process_env.hpp"
#include "util/result.hpp"

namespace quelt::platform {

class Processes {
 public:
  virtual ~Processes() = default;

  enum class WaitResult { kExited, kTimedOut, kCannotOpen, kFailed };
  // Waits up to `timeout` for process `pid` (1 .. 2^31-1; callers never pass anything else).
  virtual WaitResult wait_for_exit(std::uint32_t pid, std::chrono::milliseconds timeout) = 0;

  // The environment this process was started with, "NAME=value" entries in their order; what
  // the program set on itself later is not in it.
  virtual std::vector<std::string> environment() = 0;

  // Starts `program` (an absolute path) with `args` (argv[0] first) and exactly `environment`;
  // standard handles inherited, never waited for. Fails with the system's text.
  virtual Status spawn_detached(const std::filesystem::path& program,
                                const std::vector<OsString>& args,
                                const std::vector<std::string>& environment) = 0;

  // Runs a hidden tool (absolute path, argv[0] first) with standard input and error on the
  // null device, collecting its standard output. The output only when the tool ended within
  // `limit` with exit code 0; a tool that outlives the limit is killed.
  virtual std::optional<std::string> run_with_timeout(const std::filesystem::path& program,
                                                      const std::vector<std::string>& args,
                                                      std::chrono::milliseconds limit) = 0;

  // Ends this process at once with `code`, without the application's orderly shutdown.
  [[noreturn]] void terminate_current(int code) {
    terminate_current_impl(code);
    std::_Exit(code);  // the adapter's way failed: end all the same
  }

 protected:
  virtual void terminate_current_impl(int code) = 0;
};

}  // namespace quelt::platform
