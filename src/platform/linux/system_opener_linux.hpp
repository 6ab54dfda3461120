#pragma once
// The system opener on the Linux desktop: GIO's default application for a URI scheme or a
// file's content type, started with an argument vector (never through a shell).
//
// Links to the system's settings pages ("ms-settings:<page>") open the desktop's own settings:
// "defaultapps" opens its default-applications settings and "notifications" its notification
// settings (GNOME, KDE or Xfce, whichever this desktop shows); each fails with a plain text
// where the desktop has none, and other pages fail.

#include "platform/system_opener.hpp"

namespace quelt::platform::linux_adapter {

class LinuxSystemOpener final : public SystemOpener {
 public:
  // Any thread; blocks while GIO looks up and spawns the handler.
  Status open_url(std::string_view url) override;
  Status open_path(const std::filesystem::path& path) override;
};

}  // namespace quelt::platform::linux_adapter
