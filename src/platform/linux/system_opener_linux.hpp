#pragma once
// The system opener on the Linux desktop: GIO's default application for a URI scheme or a
// file's content type, started with an argument vector (never through a shell).
//
// Links to the system's settings pages ("ms-settings:<page>") open the desktop's own settings:
// "defaultapps" opens its default-applications settings and "notifications" its notification
// settings (GNOME, KDE or Xfce, whichever this desktop shows); each fails with a plain text
// where the desktop has none, and other pages fail.

#include <string>

#include "platform/system_opener.hpp"

namespace quelt::platform::linux_adapter {

class LinuxSystemOpener final : public SystemOpener {
 public:
  // Any thread; blocks while GIO looks up and spawns the handler.
  Status open_url(std::string_view url) override;
  Status open_path(const std::filesystem::path& path) override;
  // GIO's content type of the file, as GIO finds it for opening (the name, and for a regular
  // file whose name leaves the type uncertain its first 4096 bytes), judged by
  // content_type_runs_code.
  bool runs_code(const std::filesystem::path& path) override;
};

// Whether a content type is, in the shared MIME database's type tree, a program (an
// executable, a shared object, a DOS or Windows program, or a script: the database files every
// script type under executables) or a desktop entry. JSON is data, though the tree files it
// under JavaScript because its syntax is.
bool content_type_runs_code(const std::string& type);

}  // namespace quelt::platform::linux_adapter
