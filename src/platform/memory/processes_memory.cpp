/*
 * Answers process calls from tables a test fills in and logs what was asked, without touching real
 * processes. Waits and tool runs return at once, so their time limits are recorded but not
 * enforced.
 */
#include "platform/memory/processes_memory.hpp"

#include "util/path_text.hpp"

namespace quelt::platform::memory {

Processes::WaitResult MemoryProcesses::wait_for_exit(std::uint32_t pid,
                                                     std::chrono::milliseconds timeout) {
  std::lock_guard<std::mutex> hold(mutex_);
  waited.emplace_back(pid, timeout);
  auto found = waits.find(pid);
  return found == waits.end() ? WaitResult::kCannotOpen : found->second;
}

std::vector<std::string> MemoryProcesses::environment() {
  std::lock_guard<std::mutex> hold(mutex_);
  return env;
}

Status MemoryProcesses::spawn_detached(const std::filesystem::path& program,
                                       const std::vector<OsString>& args,
                                       const std::vector<std::string>& environment) {
  // Runs before the lock is taken, so the hook may call this object's other methods without
  // deadlocking.
  if (on_spawn) {
    on_spawn();
  }
  std::lock_guard<std::mutex> hold(mutex_);
  if (fail_spawn) {
    return fail(*fail_spawn, ErrorKind::kIo);
  }
  // Reached only on success, so a failed spawn leaves no record.
  spawned.push_back({program, args, environment});
  return {};
}

std::optional<std::string> MemoryProcesses::run_with_timeout(const std::filesystem::path& program,
                                                             const std::vector<std::string>& args,
                                                             std::chrono::milliseconds limit) {
  std::lock_guard<std::mutex> hold(mutex_);
  tool_runs.push_back({program, args, limit});
  // Looked up by program alone; the arguments don't affect the output.
  auto found = tool_output.find(path_bytes(program));
  return found == tool_output.end() ? std::nullopt : found->second;
}

void MemoryProcesses::terminate_current_impl(int code) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // Stored before the throw, so it is readable once the exception is caught.
    terminated_with = code;
  }
  throw ProcessTerminated{code};
}

}  // namespace quelt::platform::memory
