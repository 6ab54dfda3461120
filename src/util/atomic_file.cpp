/*
 * Replaces files by writing a temporary one and renaming it, and creates chains of folders, doing
 * all disk work through the FileOps it is given. The steps run in a fixed order and the first
 * failure ends the sequence, so the rename is reached only with complete, flushed content.
 */
#include "util/atomic_file.hpp"

#include <cstdint>
#include <span>
#include <system_error>
#include <vector>

#include "util/diagnostics.hpp"

namespace quelt {
namespace {

Status write_and_sync(FileOps& files, const std::filesystem::path& temporary,
                      std::string_view content, unsigned mode) {
  // Exclusive creation makes an existing file at this path an error instead of reusing its content
  // or permissions.
  auto file = files.open(temporary, kOpenWrite | kOpenCreate | kOpenExclusive, 0600);
  if (!file) {
    return fail(std::move(file.error()));
  }
  // Created owner-only; a wider mode is set exactly, whatever the umask.
  if (mode != 0600) {
    if (auto set = files.set_mode(*file, mode); !set) {
      return set;
    }
  }
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(content.data()),
                                            content.size());
  if (auto written = files.write_all(*file, bytes); !written) {
    return written;
  }
  // Must come before the rename; otherwise a crash could leave the target's name on a file whose
  // content never reached the disk.
  if (auto synced = files.flush(*file); !synced) {
    return synced;
  }
  // Closed explicitly so that an error reported at this point still prevents the rename.
  return files.close(*file);
}

}  // namespace

Status write_file_atomically(const std::filesystem::path& target, std::string_view content,
                             const std::filesystem::path& temporary, FileOps& files,
                             unsigned mode) {
  auto status = write_and_sync(files, temporary, content, mode);
  if (status) {
    status = files.rename(temporary, target);
  }
  if (!status) {
    (void)files.unlink(temporary);
    // Returns the error that stopped the write; the result of the clean-up is dropped so that it
    // cannot hide the cause.
    return status;
  }
  if (auto synced = sync_folder(files, target.parent_path()); !synced) {
    diagnostics::warn("a replaced file's folder could not be flushed to disk", synced.error().text);
  }
  return {};
}

Status create_folders(const std::filesystem::path& folder, FileOps& files, unsigned mode) {
  // Anything already at a path stops the walk up, a link to a folder elsewhere included; what
  // is there is checked by whatever is created or opened under it.
  std::vector<std::filesystem::path> missing;
  for (auto at = folder; !at.empty(); at = at.parent_path()) {
    auto info = files.status(at);
    if (info) {
      break;
    }
    // Only a missing path may be created. Other errors end the walk before anything has been made.
    if (!is_not_found(info.error())) {
      return fail(std::move(info.error()));
    }
    missing.push_back(at);
    // A root is its own parent, so without this test the walk would not end.
    if (at == at.parent_path()) {
      break;
    }
  }
  // The list runs from the deepest folder up, so it is read backwards: with only "/a" present,
  // "/a/b/c" creates "/a/b" first. Folders made before a failure stay.
  for (auto at = missing.rbegin(); at != missing.rend(); ++at) {
    if (auto made = files.create_folder(*at, mode); !made) {
      return made;
    }
  }
  return {};
}

Status create_private_folder(const std::filesystem::path& folder, FileOps& files) {
  return create_folders(folder, files, 0700);
}

}  // namespace quelt
