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

}  // namespace quelt
