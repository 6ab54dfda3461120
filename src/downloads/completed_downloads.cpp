/*
 * Keeps a bounded queue of finished downloads behind one lock, which add and find each hold for
 * their whole run.
 */
#include "downloads/completed_downloads.hpp"

namespace quelt::downloads {

bool CompletedDownloads::add(CompletedDownload download) {
  auto locked = entries.lock();
  if (!locked) {
    return false;
  }
  // Room is made before the push: with 64 records held, one is dropped and the count returns to
  // 64.
  while ((*locked)->size() >= kMaxCompletedDownloads) {
    (*locked)->pop_front();
  }
  (*locked)->push_back(std::move(download));
  return true;
}

std::optional<std::filesystem::path> CompletedDownloads::find(const std::string& id) {
  auto locked = entries.lock();
  if (!locked) {
    return std::nullopt;
  }
  for (const auto& entry : **locked) {
    if (entry.id == id) return entry.path;
  }
  return std::nullopt;
}

}  // namespace quelt::downloads
