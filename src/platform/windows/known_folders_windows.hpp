#pragma once
// Known folders on Windows, from the shell: LocalAppData, RoamingAppData and Downloads as the
// user's profile (or a redirection) names them. The two application-data folders are verified:
// a missing one gives none. Downloads resolves even when missing, so that a download can
// create it. Nothing is created here. Any thread.

#include "platform/known_folders.hpp"

namespace quelt::platform::windows {

class ShellKnownFolders final : public KnownFolders {
 public:
  std::optional<std::filesystem::path> local_app_data() override;
  std::optional<std::filesystem::path> roaming_app_data() override;
  std::optional<std::filesystem::path> downloads() override;
};

}  // namespace quelt::platform::windows
