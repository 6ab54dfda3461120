/*
 * Builds two folder operations from the file port's primitives, so an injected failure reaches
 * them too.
 */
#include "util/file_ops.hpp"

namespace quelt {

Status sync_folder(FileOps& files, const std::filesystem::path& folder) {
  // The folder may be reached through a link (a data folder kept elsewhere).
  auto opened = files.open(folder.empty() ? std::filesystem::path(".") : folder,
                           kOpenRead | kOpenFolder | kOpenFollowLink, 0);
  if (!opened) {
    return fail(std::move(opened.error()));
  }
  return files.flush(*opened);
}

Status remove_tree(FileOps& files, const std::filesystem::path& path) {
  auto status = files.status(path);
  if (!status) {
    if (is_not_found(status.error())) return {};
    return fail(std::move(status.error()));
  }
  // A link to a folder has type kLink here and is unlinked, so the recursion does not enter its
  // target.
  if (status->type != FileType::kFolder) {
    return files.unlink(path);
  }
  auto names = files.list(path);
  if (!names) {
    return fail(std::move(names.error()));
  }
  for (const auto& name : *names) {
    if (auto removed = remove_tree(files, path / name); !removed) {
      return removed;
    }
  }
  // Only an empty folder can be removed, so its entries go first.
  return files.remove_folder(path);
}

}  // namespace quelt
