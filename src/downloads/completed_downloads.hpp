#pragma once
// Finished downloads by id, oldest first, kept so the page can reveal or open them.

#include <deque>
#include <filesystem>
#include <optional>
#include <string>

#include "util/guarded.hpp"

namespace quelt::downloads {

inline constexpr std::size_t kMaxCompletedDownloads = 64;

struct CompletedDownload {
  std::string id;
  std::filesystem::path path;
};

struct CompletedDownloads {
  Guarded<std::deque<CompletedDownload>> entries;

  // Adds a download, dropping the oldest beyond the limit. False when the lock is poisoned:
  // nothing was recorded.
  bool add(CompletedDownload download);
  // The path of the oldest record with exactly this id; nothing when there is none or the
  // lock is poisoned. The record stays.
  std::optional<std::filesystem::path> find(const std::string& id);
};

}  // namespace quelt::downloads
