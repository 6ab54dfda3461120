#pragma once
// The user's file manager: showing a file selected in its folder.
//
// Callable from any thread; a call may block while the file manager is reached, so callers
// keep it off the main thread. The request is handed over without waiting for the window.

#include <filesystem>

#include "util/result.hpp"

namespace quelt::platform {

class FileManager {
 public:
  virtual ~FileManager() = default;
  // Fails with the system's text when no file manager takes the request.
  virtual Status show_item(const std::filesystem::path& file) = 0;
};

}  // namespace quelt::platform
