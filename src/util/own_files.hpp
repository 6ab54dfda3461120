#pragma once
// Files and folders that are the program's own (its data and settings folders and what it
// writes there). A symbolic link, a FIFO or a file of another user planted in their place must
// never make the program write elsewhere, block, or change someone else's file; and what the
// program owns is kept private even when an older build or the user loosened it.
//
// Any thread; nothing is kept open.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "util/file_ops.hpp"
#include "util/result.hpp"

namespace quelt {

// Opens `path` with `flags` (kOpenWrite, kOpenCreate, kOpenTruncate, kOpenAppend, ...; never
// following a link, never waiting on a FIFO). Refuses a symbolic link, and anything but a
// regular file owned by this user, before it changes a byte (kOpenTruncate is applied only after
// that check). A new file gets `mode`.
Result<File> open_own_file(const std::filesystem::path& path, OpenFlags flags, unsigned mode = 0600,
                           FileOps& files = system_file_ops());

// The whole content of `path`, opened as open_own_file opens it (no link followed, never waiting
// on a FIFO, this user's regular file only), or none when nothing is there. A file larger than
// `max_bytes`, including one that grows past it while being read, is an error: the caller
// treats it as damaged instead of reading a planted giant or a link to an endless device.
Result<std::optional<std::string>> read_own_file(const std::filesystem::path& path,
                                                 std::size_t max_bytes,
                                                 FileOps& files = system_file_ops());

// Makes `folder` owner-only (0700) and each regular file directly in it owner-only (group and
// other bits removed), where this user owns them. Symbolic links are neither followed nor
// changed, subfolders are left as they are. Failures are ignored: the folder works either way.
void tighten_own_folder(const std::filesystem::path& folder, FileOps& files = system_file_ops());

}  // namespace quelt
