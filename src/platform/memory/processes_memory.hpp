#pragma once
// Processes fake: scripted waits and tool runs, recorded spawns, and a process end that throws
// ProcessTerminated so a test can watch code that "never returns". Thread-safe.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/processes.hpp"

namespace quelt::platform::memory {

// Thrown by MemoryProcesses::terminate_current in place of ending the test process.
struct ProcessTerminated {
  int code;
};

class MemoryProcesses final : public Processes {
 public:
  struct Spawned {
    std::filesystem::path program;
    std::vector<OsString> args;
    std::vector<std::string> environment;
  };
  struct ToolRun {
    std::filesystem::path program;
    std::vector<std::string> args;
    std::chrono::milliseconds limit;
  };

  WaitResult wait_for_exit(std::uint32_t pid, std::chrono::milliseconds timeout) override;
  std::vector<std::string> environment() override;
  Status spawn_detached(const std::filesystem::path& program, const std::vector<OsString>& args,
                        const std::vector<std::string>& environment) override;
  std::optional<std::string> run_with_timeout(const std::filesystem::path& program,
                                              const std::vector<std::string>& args,
                                              std::chrono::milliseconds limit) override;

  // Scripted behaviour. Unknown pids "cannot be opened"; unknown tools give no output.
  std::map<std::uint32_t, WaitResult> waits;
  std::vector<std::string> env{"HOME=/home/user", "LANG=C.UTF-8"};
  std::optional<std::string> fail_spawn;
  std::function<void()> on_spawn;  // runs inside spawn_detached, before it answers
  std::map<std::string, std::optional<std::string>> tool_output;  // by program path text

  // What happened.
  std::vector<std::pair<std::uint32_t, std::chrono::milliseconds>> waited;
  std::vector<Spawned> spawned;
  std::vector<ToolRun> tool_runs;
  std::optional<int> terminated_with;

 protected:
  void terminate_current_impl(int code) override;

 private:
  std::mutex mutex_;
};

}  // namespace quelt::platform::memory
