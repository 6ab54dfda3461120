#pragma once
// The rows of the download commands.

#include <vector>

#include "commands/command_row.hpp"
#include "platform/file_manager.hpp"
#include "platform/system_opener.hpp"
#include "util/file_ops.hpp"

namespace quelt::downloads {

// What revealing and opening a download use; the ports outlive the table and its tasks.
struct DownloadCommandPorts {
  platform::FileManager& file_manager;
  platform::SystemOpener& opener;
  FileOps& files;
};

std::vector<commands::CommandRow> command_rows(DownloadCommandPorts ports);

}  // namespace quelt::downloads
