#pragma once
// Names of downloaded files: where a download lands, and the clean name the page shows.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/known_folders.hpp"
#include "util/file_ops.hpp"

namespace quelt::downloads {

// The path's last component when it names something: none for an empty path, a root, or a
// path that ends in "." or ".." (a trailing "." after a name is ignored, so "a/." names "a").
// The bytes as the system holds them (path_bytes).
std::optional<std::string> final_component(const std::filesystem::path& path);

// Drops C0 and C1 controls, U+200E, U+200F, U+202A..U+202E, U+2066..U+2069 and U+061C, and
// keeps at most `limit` of the remaining code points. Ill-formed UTF-8 counts as U+FFFD.
std::string strip_control_marks(std::string_view text, std::size_t limit);

// The final component as text (ill-formed UTF-8 becomes U+FFFD), stripped of controls and
// direction marks and cut to 255 characters; empty when the path has no final component.
std::string download_display_name(const std::filesystem::path& path);

// Whether Windows takes `name` for a device (CON, PRN, AUX, NUL, COM0 to COM9, LPT0 to LPT9,
// in any letter case, whatever follows the first dot), so that no file of that name can be made.
bool names_a_device(std::string_view name);

// `name` as a file name that every system the program writes to keeps as it is: each character
// that Windows refuses in names (< > : " / \ | ? * and the C0 controls) becomes "_", and a
// device's name gets a leading "_" ("CON.txt" becomes "_CON.txt").
std::string plain_file_name(std::string name);

// The longest file name, in bytes, that the file systems the program writes to accept.
inline constexpr std::size_t kMaxFileNameBytes = 255;

// Moves a relative destination into the user's Downloads folder (created when missing) under
// the first free name: "report.pdf", then "report (1).pdf", "report (2).pdf" and so on. Only
// the final component of the proposal counts; a proposal without one, or one that is not
// valid UTF-8, is named "download"; the name is made plain (plain_file_name), so that a
// proposal cannot name a device or another file's stream. Anything that exists under a name takes
// it, a dangling symbolic link included. A name too long for the file system is shortened, keeping
// its extension when that is short. An absolute destination, or one that cannot be moved (no
// Downloads folder), stays as it is. `reserved`, when given, names further taken paths (the
// destinations of downloads still in progress, whose files may not exist yet). Runs on the
// calling thread; looks for taken names through `files`.
void choose_download_path(platform::KnownFolders& folders, FileOps& files,
                          std::filesystem::path& destination,
                          const std::function<bool(const std::filesystem::path&)>& reserved = {});

}  // namespace quelt::downloads
