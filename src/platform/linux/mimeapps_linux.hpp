#pragma once
// The user's mimeapps.list: which desktop entry handles a MIME type or URL scheme by default.
//
// Edits keep every other line of the file byte for byte (other associations, comments, other
// groups), replace the file in one step, follow a symbolic link to the file it names, and
// never write a file that could not be read first.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace quelt::platform::linux_adapter {

inline constexpr std::string_view kMailtoType = "x-scheme-handler/mailto";

// The desktop ids listed for `type` in the [Default Applications] group of a mimeapps.list
// text, in their order (the first installed one is the default).
std::vector<std::string> mimeapps_defaults(std::string_view text, std::string_view type);

// `text` with `desktop_id` as the one default for `type`: the first entry for `type` in the
// first [Default Applications] group is replaced (or added right after the group's header,
// or in a new group at the end), later entries for `type` in such groups are removed, and
// every other line stays as it was.
std::string with_mimeapps_default(std::string_view text, std::string_view type,
                                  std::string_view desktop_id);

// The file's text; nothing when it does not exist; an error when it exists but cannot be read
// (a dangling link included).
Result<std::optional<std::string>> read_mimeapps(const std::filesystem::path& path);

// Makes `desktop_id` the default for `type` in the file at `path` (created when missing).
Status set_mimeapps_default(const std::filesystem::path& path, std::string_view type,
                            std::string_view desktop_id);

}  // namespace quelt::platform::linux_adapter
