#pragma once
// Opening links and files with the user's default handler on Windows: ShellExecuteExW with the
// type's default verb, in a normally shown window, without waiting for the handler and without
// any dialog of the shell's own (a failure comes back as the system error text instead).
// Nothing passes through a command interpreter.
//
// Any thread; a call blocks while the shell looks up and starts the handler, so callers keep it
// off the main thread. COM is initialised for the call where the thread has not done so.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system_opener.hpp"

namespace quelt::platform::windows {

class ShellSystemOpener final : public SystemOpener {
 public:
  Status open_url(std::string_view url) override;
  Status open_path(const std::filesystem::path& path) override;
  // Windows chooses a file's application by its name's extension alone, so the content is not
  // read: true for the extensions the system runs as programs (PATHEXT, and the program types
  // it starts without listing them there).
  bool runs_code(const std::filesystem::path& path) override;
};

// The extension by which Windows picks the application for `name` (the final path component):
// after trailing dots and spaces, which the system drops, the text after the last dot, ASCII
// lower-cased, with its dot (".exe"); empty when there is none.
std::wstring shell_extension(std::wstring_view name);

// The extensions, lower-cased with their dots, that a PATHEXT value lists (";"-separated).
std::vector<std::wstring> path_extensions(std::wstring_view pathext);

}  // namespace quelt::platform::windows
