#pragma once
// System-tools fake: scripted version and process count, recorded calls. Thread-safe.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/system_tools.hpp"

namespace quelt::platform::memory {

class MemorySystemTools final : public SystemTools {
 public:
  std::optional<std::string> webview_runtime_version() override;
  std::optional<std::uint32_t> webview_processes(bool stop) override;
  Status schedule_webview_cleanup(std::uint32_t pid) override;

  std::optional<std::string> version;
  std::optional<std::uint32_t> process_count;
  std::optional<std::string> fail_schedule;

  int version_queries = 0;
  std::vector<bool> process_queries;  // the stop flag of each call
  std::vector<std::uint32_t> scheduled;

 private:
  std::mutex mutex_;
};

}  // namespace quelt::platform::memory
