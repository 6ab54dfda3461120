#pragma once
// Files that hold settings or secrets are replaced in one step: a new temporary file in the same
// folder (created exclusively, owner-only), its content flushed to disk, then renamed over the
// target. A reader sees the old content or the new, never a part.

#include <filesystem>
#include <string_view>

#include "util/result.hpp"

namespace quelt {

// Writes `content` to `temporary` (which must not exist), syncs it and renames it to `target`.
// On any failure the temporary file is removed (also a leftover one that made creation fail)
// and the I/O error text is returned. The new file gets `mode` (owner-only unless asked).
Status write_file_atomically(const std::filesystem::path& target, std::string_view content,
                             const std::filesystem::path& temporary, unsigned mode = 0600);

// Creates `folder` and its missing parents; folders it creates are owner-only.
Status create_private_folder(const std::filesystem::path& folder);

}  // namespace quelt
