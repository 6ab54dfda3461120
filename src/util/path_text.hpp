#pragma once
// A file system path as text, whatever the system's own form of paths is: bytes (Linux) or
// UTF-16 code units (Windows).

#include <filesystem>
#include <optional>
#include <string>

namespace quelt {

// The path as UTF-8; nothing when its system form is not valid text (ill-formed UTF-8, or an
// unpaired UTF-16 surrogate).
std::optional<std::string> path_text(const std::filesystem::path& path);

// The path without one leading verbatim prefix, the four characters "\\?\" with which Windows
// may hand out a path that it is to take literally ("\\?\C:\Apps\x.exe" gives "C:\Apps\x.exe").
// Any other path is returned unchanged.
std::filesystem::path without_verbatim_prefix(const std::filesystem::path& path);

}  // namespace quelt
