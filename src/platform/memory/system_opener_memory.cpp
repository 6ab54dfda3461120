/*
 * Logs the URLs and paths it is asked to open instead of opening them, and answers with success or
 * a set failure text. One mutex covers the logs, the failure and the list of paths that count as
 * code.
 */
#include "platform/memory/system_opener_memory.hpp"

#include <algorithm>

namespace quelt::platform::memory {

Status MemorySystemOpener::open_url(std::string_view url) {
  std::lock_guard<std::mutex> hold(mutex_);
  // Logged before the failure check, so a test sees failed attempts too.
  urls_.emplace_back(url);
  if (failure_) {
    return fail(*failure_, ErrorKind::kUnavailable);
  }
  return {};
}

Status MemorySystemOpener::open_path(const std::filesystem::path& path) {
  std::lock_guard<std::mutex> hold(mutex_);
  paths_.push_back(path);
  if (failure_) {
    return fail(*failure_, ErrorKind::kUnavailable);
  }
  return {};
}

bool MemorySystemOpener::runs_code(const std::filesystem::path& path) {
  std::lock_guard<std::mutex> hold(mutex_);
  // Paths compare lexically, without resolving links or relative parts.
  return std::find(code_.begin(), code_.end(), path) != code_.end();
}

void MemorySystemOpener::treat_as_code(std::filesystem::path path) {
  std::lock_guard<std::mutex> hold(mutex_);
  code_.push_back(std::move(path));
}

void MemorySystemOpener::fail_with(std::optional<std::string> text) {
  std::lock_guard<std::mutex> hold(mutex_);
  failure_ = std::move(text);
}

// Returns a copy, so the caller can read it without the lock.
std::vector<std::string> MemorySystemOpener::opened_urls() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return urls_;
}

std::vector<std::filesystem::path> MemorySystemOpener::opened_paths() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return paths_;
}

}  // namespace quelt::platform::memory
