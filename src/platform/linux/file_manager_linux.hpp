#pragma once
// The file manager on the Linux desktop: org.freedesktop.FileManager1.ShowItems on the session
// bus (the file manager is started on demand when the bus knows how). Any thread; blocks for
// the bus's answer only, never for the window.

#include "platform/file_manager.hpp"

namespace quelt::platform::linux_adapter {

class DbusFileManager final : public FileManager {
 public:
  Status show_item(const std::filesystem::path& file) override;
};

}  // namespace quelt::platform::linux_adapter
