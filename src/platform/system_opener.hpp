#pragma once
// Opening a link or a file with the user's default handler for it (browser, mail client,
// viewer). No program is named by the caller and no shell is involved.
//
// Callable from any thread; a call may block while the handler is looked up and started, so
// callers keep it off the main thread. Fails with the system's own error text.

#include <filesystem>
#include <string_view>

#include "util/result.hpp"

namespace quelt::platform {

class SystemOpener {
 public:
  virtual ~SystemOpener() = default;
  // `url` is an absolute URL; it is handed over exactly as given.
  virtual Status open_url(std::string_view url) = 0;
  // Opens the file with the default application for its type.
  virtual Status open_path(const std::filesystem::path& path) = 0;
  // True when the type by which open_path would choose the file's application is one that runs
  // code: a program, a script or a desktop entry. The system may judge by the file's content
  // as well as its name, so this reads the start of a regular file (never waiting on a FIFO).
  virtual bool runs_code(const std::filesystem::path& path) = 0;
};

}  // namespace quelt::platform
