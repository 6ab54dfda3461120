#pragma once
// The file manager on Windows: the shell's folder window with the file selected
// (SHOpenFolderAndSelectItems), which opens or reuses an Explorer window without a command
// line being built. Any thread; blocks while the shell takes the request, never for the window.
// COM is initialised for the call where the thread has not done so.

#include "platform/file_manager.hpp"

namespace quelt::platform::windows {

class ShellFileManager final : public FileManager {
 public:
  // Fails with the Windows error text of the shell's answer ("<message> (0x8XXXXXXX)").
  Status show_item(const std::filesystem::path& file) override;
};

}  // namespace quelt::platform::windows
