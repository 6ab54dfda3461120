#pragma once
// In-memory system opener: records what it was asked to open, with fault injection.
//
// Thread-safe: calls may come from any thread; tests read the records through the accessors.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/system_opener.hpp"

namespace quelt::platform::memory {

class MemorySystemOpener final : public SystemOpener {
 public:
  Status open_url(std::string_view url) override;
  Status open_path(const std::filesystem::path& path) override;
  // True for the paths given to treat_as_code.
  bool runs_code(const std::filesystem::path& path) override;

  void treat_as_code(std::filesystem::path path);

  // While set, every call is recorded and then fails with this text; nullopt clears it.
  void fail_with(std::optional<std::string> text);

  std::vector<std::string> opened_urls() const;
  std::vector<std::filesystem::path> opened_paths() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> failure_;
  std::vector<std::string> urls_;
  std::vector<std::filesystem::path> paths_;
  std::vector<std::filesystem::path> code_;
};

}  // namespace quelt::platform::memory
