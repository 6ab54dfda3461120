#pragma once
// Known folders on Windows, from the shell: LocalAppData, RoamingAppData and Downloads as the
// user's profile (or a redirection) names them. A folder that does not exist yet is still
// resolved, never created. Any thread.

#include "platform/known_folders.hpp"

namespace quelt::platform::windows {

class ShellKnownFolders final : public KnownFolders {
 public:
  std::optional<std::filesystem::path> local_app_data() override;
  std::optional<std::filesystem::path> roaming_app_data() override;
  std::optional<std::filesystem::path> downloads() override;
};

}  // namespace quelt::platform::windows
