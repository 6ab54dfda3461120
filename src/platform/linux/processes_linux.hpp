#pragma once
// Processes on Linux: pidfd waits, posix_spawn with an explicit environment (never a shell),
// hidden tool runs under a time limit, and _exit. Callable from any thread; no toolkit calls.

#include "platform/processes.hpp"

namespace quelt::platform::linux_adapter {

class LinuxProcesses final : public Processes {
 public:
  // Takes the launch environment: build it at start-up before the program sets anything on
  // itself.
  LinuxProcesses();
  WaitResult wait_for_exit(std::uint32_t pid, std::chrono::milliseconds timeout) override;
  std::vector<std::string> environment() override;
  // `program` must be absolute; the child gets an empty signal mask and default dispositions.
  Status spawn_detached(const std::filesystem::path& program, const std::vector<OsString>& args,
                        const std::vector<std::string>& environment) override;
  // Polls every 100 ms; a reader thread drains the output pipe so that a chatty tool cannot
  // block. The tool gets this process's current environment.
  std::optional<std::string> run_with_timeout(const std::filesystem::path& program,
                                              const std::vector<std::string>& args,
                                              std::chrono::milliseconds limit) override;

 protected:
  void terminate_current_impl(int code) override;

 private:
  std::vector<std::string> launch_environment_;
};

}  // namespace quelt::platform::linux_adapter
