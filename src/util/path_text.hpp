#pragma once
// A file system path as text, whatever the system's own form of paths is: bytes (Linux) or
// UTF-16 code units (Windows).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quelt {

// The path as UTF-8; nothing when its system form is not valid text (ill-formed UTF-8, or an
// unpaired UTF-16 surrogate).
std::optional<std::string> path_text(const std::filesystem::path& path);

// The path's system form as bytes, as ports carry it (platform::OsString): the path itself on
// Linux; on Windows its UTF-16 as UTF-8 where an unpaired surrogate is encoded like any other
// code point, so that nothing is lost and such a path is not valid UTF-8.
std::string path_bytes(const std::filesystem::path& path);

// The path whose path_bytes() are `bytes`; on Windows a byte that fits no code point becomes
// U+FFFD.
std::filesystem::path path_from_bytes(std::string_view bytes);

// The path without one leading verbatim prefix, the four characters "\\?\" with which Windows
// may hand out a path that it is to take literally ("\\?\C:\Apps\x.exe" gives "C:\Apps\x.exe").
// Any other path is returned unchanged.
std::filesystem::path without_verbatim_prefix(const std::filesystem::path& path);

}  // namespace quelt
