#pragma once
// Files that hold settings or secrets are replaced in one step: a new temporary file in the same
// folder (created exclusively, owner-only), its content flushed to disk, renamed over the
// target, and the folder flushed so that the rename itself survives a crash. A reader sees the
// old content or the new, never a part.

#include <filesystem>
#include <string_view>

#include "util/file_ops.hpp"
#include "util/result.hpp"

namespace quelt {

// Writes `content` to `temporary` (which must not exist), syncs it, renames it to `target` and
// syncs the folder. On any failure before the rename has happened, the temporary file is
// removed (also a leftover one that made creation fail) and the I/O error text is returned;
// the target keeps its old content. Once the rename has happened the write counts as done: a
// failure to sync the folder then only logs a warning. The new file gets `mode` (owner-only
// unless asked).
Status write_file_atomically(const std::filesystem::path& target, std::string_view content,
                             const std::filesystem::path& temporary,
                             FileOps& files = system_file_ops(), unsigned mode = 0600);

// Creates `folder` and its missing parents with the permission bits `mode` (see
// FileOps::create_folder).
Status create_folders(const std::filesystem::path& folder, FileOps& files, unsigned mode);

// Creates `folder` and its missing parents; folders it creates are owner-only.
Status create_private_folder(const std::filesystem::path& folder,
                             FileOps& files = system_file_ops());

}  // namespace quelt
