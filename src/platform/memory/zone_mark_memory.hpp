/*
 * Keeps a copy of each mark's bytes in a map keyed by path, with one mutex held during each call.
 */
#pragma once
// In-memory zone marks by path, with fault injection. Thread-safe.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/zone_mark.hpp"

namespace quelt::platform::memory {

class MemoryZoneMark final : public ZoneMark {
 public:
  bool has_mark(const std::filesystem::path& file) override {
    std::lock_guard<std::mutex> hold(mutex_);
    // Paths compare as spelled, without touching the disk: "a/b" and "a/./b" are different keys. A
    // mark with empty content still counts as present.
    return marks.contains(file);
  }
  Status write_mark(const std::filesystem::path& file,
                    std::span<const std::uint8_t> content) override {
    std::lock_guard<std::mutex> hold(mutex_);
    // Counts refused attempts too, as it precedes the check.
    ++writes;
    if (refuse_write) return fail(*refuse_write, ErrorKind::kIo);
    marks[file] = std::vector<std::uint8_t>(content.begin(), content.end());
    return {};
  }

  std::map<std::filesystem::path, std::vector<std::uint8_t>> marks;
  std::optional<std::string> refuse_write;
  int writes = 0;

 private:
  std::mutex mutex_;
};

}  // namespace quelt::platform::memory
