/*
 * Each call answers from public fields under one mutex, which direct access to those fields
 * bypasses.
 */
#include "platform/memory/system_tools_memory.hpp"

namespace quelt::platform::memory {

std::optional<std::string> MemorySystemTools::webview_runtime_version() {
  std::lock_guard<std::mutex> hold(mutex_);
  ++version_queries;
  return version;
}

std::optional<std::uint32_t> MemorySystemTools::webview_processes(bool stop) {
  std::lock_guard<std::mutex> hold(mutex_);
  process_queries.push_back(stop);
  return process_count;
}

Status MemorySystemTools::schedule_webview_cleanup(std::uint32_t pid) {
  std::lock_guard<std::mutex> hold(mutex_);
  // A scripted failure returns before the push, so scheduled holds only the pids that were
  // accepted.
  if (fail_schedule) {
    return fail(*fail_schedule, ErrorKind::kIo);
  }
  scheduled.push_back(pid);
  return {};
}

}  // namespace quelt::platform::memory
