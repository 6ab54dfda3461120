/*
 * Turns a download id from the page into a path and hands that path to the file manager or the
 * system opener. Both commands first call find_completed_download, so an unknown id or a vanished
 * file ends the task before anything is launched. The launch itself may block, so it runs through
 * run_blocking while the coroutine waits.
 */
#include "downloads/download_commands.hpp"

#include <utility>

#include "downloads/open_rules.hpp"
#include "util/path_text.hpp"
#include "util/utf8.hpp"

namespace quelt::downloads {

Result<std::filesystem::path> find_completed_download(FileOps& files, CompletedDownloads& downloads,
                                                      const std::string& id) {
  auto path = downloads.find(id);
  if (!path) return fail("unknown download", ErrorKind::kNotFound);
  auto status = files.status(*path);
  if (status && status->type == FileType::kLink) {
    // Only a link is opened, to learn what it leads to.
    auto target = files.open(*path, kOpenRead | kOpenFollowLink);
    status = target ? files.status(*target) : fail(std::move(target.error()));
  }
  // One answer covers a path that cannot be examined, a link that cannot be followed and a folder,
  // whether named directly or reached through a link.
  if (!status || status->type == FileType::kFolder) {
    return fail("file not found", ErrorKind::kNotFound);
  }
  return *std::move(path);
}

Status reveal_in_file_manager(platform::FileManager& file_manager, platform::SystemOpener& opener,
                              const std::filesystem::path& file) {
  // The lossy decoding lets the search run even on names that are not valid UTF-8.
  if (utf8::decode_lossy(path_bytes(file)).find('"') != std::string::npos) {
    return fail("invalid path");
  }
  if (file_manager.show_item(file)) return {};
  return opener.open_path(file.parent_path());
}

Status open_with_default_app(platform::SystemOpener& opener, const std::filesystem::path& file) {
  return opener.open_path(file);
}

// The id is taken by value because a coroutine can outlive its caller's string; the reference
// parameters must stay valid until the task ends.
runtime::Task<Status> reveal_download(runtime::Runtime& runtime, FileOps& files,
                                      platform::FileManager& file_manager,
                                      platform::SystemOpener& opener, CompletedDownloads& downloads,
                                      std::string id) {
  auto found = find_completed_download(files, downloads, id);
  if (!found) co_return fail(std::move(found.error()));
  // The path moves into the closure, so the blocking body needs nothing from CompletedDownloads,
  // whose record may be dropped meanwhile.
  auto reveal = [&file_manager, &opener, file = *std::move(found)] {
    return reveal_in_file_manager(file_manager, opener, file);
  };
  co_return co_await runtime.run_blocking(std::move(reveal));
}

runtime::Task<Status> open_download(runtime::Runtime& runtime, FileOps& files,
                                    platform::SystemOpener& opener, CompletedDownloads& downloads,
                                    std::string id) {
  auto found = find_completed_download(files, downloads, id);
  if (!found) co_return fail(std::move(found.error()));
  // Judged again at the moment of opening, because the file may have changed since the finished
  // event told the page whether it can be opened.
  if (!download_can_open(opener, *found)) {
    co_return fail("file type cannot be opened from the app", ErrorKind::kRefused);
  }
  auto open = [&opener, file = *std::move(found)] { return open_with_default_app(opener, file); };
  co_return co_await runtime.run_blocking(std::move(open));
}

}  // namespace quelt::downloads
