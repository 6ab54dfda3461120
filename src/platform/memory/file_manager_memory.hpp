#pragma once
// In-memory file manager: records the files it was asked to show, with fault injection.
// Thread-safe.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_manager.hpp"

namespace quelt::platform::memory {

class MemoryFileManager final : public FileManager {
 public:
  Status show_item(const std::filesystem::path& file) override {
    std::lock_guard<std::mutex> hold(mutex_);
    requested_.push_back(file);
    if (failure_) return fail(*failure_, ErrorKind::kUnavailable);
    return {};
  }

  // While set, every request is recorded and then fails with this text.
  void fail_with(std::optional<std::string> text) {
    std::lock_guard<std::mutex> hold(mutex_);
    failure_ = std::move(text);
  }
  std::vector<std::filesystem::path> requested() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return requested_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> failure_;
  std::vector<std::filesystem::path> requested_;
};

}  // namespace quelt::platform::memory
