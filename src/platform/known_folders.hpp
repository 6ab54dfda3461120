#pragma once
// Known per-user folders. Resolving never creates a folder; nothing means "cannot be resolved".
// Callable from any thread.

#include <filesystem>
#include <optional>

namespace quelt::platform {

class KnownFolders {
 public:
  virtual ~KnownFolders() = default;
  // Local, non-roaming application data (the data folder's parent).
  virtual std::optional<std::filesystem::path> local_app_data() = 0;
  // Roaming application data (window state and other settings that follow the user).
  virtual std::optional<std::filesystem::path> roaming_app_data() = 0;
  virtual std::optional<std::filesystem::path> downloads() = 0;
};

}  // namespace quelt::platform
