#pragma once
// Revealing and opening a finished download, named by the id its finished event carried: the
// page never passes a path, and only files that finished in this run can be reached.
//
// The command bodies run as tasks of the runtime; the file manager and the system opener are
// reached from its blocking pool, never through a shell. A blocking body that ends by an
// exception answers the runtime's task text. Neither command changes CompletedDownloads.

#include <filesystem>
#include <string>

#include "downloads/completed_downloads.hpp"
#include "platform/file_manager.hpp"
#include "platform/system_opener.hpp"
#include "runtime/runtime.hpp"
#include "util/file_ops.hpp"
#include "util/result.hpp"

namespace quelt::downloads {

// The record's path, when the id matches one exactly and the file (links followed) still
// exists and is not a folder, as `files` sees it. Fails with "unknown download" or
// "file not found".
Result<std::filesystem::path> find_completed_download(FileOps& files, CompletedDownloads& downloads,
                                                      const std::string& id);

// Shows the file selected in the file manager; when no file manager takes the request, opens
// the folder that holds it with the system's handler. A path with a double quote is refused
// ("invalid path"). Blocks.
Status reveal_in_file_manager(platform::FileManager& file_manager, platform::SystemOpener& opener,
                              const std::filesystem::path& file);
// Opens the file with the default application for its type. Blocks.
Status open_with_default_app(platform::SystemOpener& opener, const std::filesystem::path& file);

runtime::Task<Status> reveal_download(runtime::Runtime& runtime, FileOps& files,
                                      platform::FileManager& file_manager,
                                      platform::SystemOpener& opener, CompletedDownloads& downloads,
                                      std::string id);
// Refuses a file that download_can_open rejects, by its name or by the type the system finds
// in its content ("file type cannot be opened from the app").
runtime::Task<Status> open_download(runtime::Runtime& runtime, FileOps& files,
                                    platform::SystemOpener& opener, CompletedDownloads& downloads,
                                    std::string id);

}  // namespace quelt::downloads
