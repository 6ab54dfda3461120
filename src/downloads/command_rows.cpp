/*
 * Binds the two download command names to their task bodies. Each row declares its parameters, the
 * shared CompletedDownloads and the text "id", in the order in which its lambda takes them after
 * the runtime.
 */
#include "downloads/command_rows.hpp"

#include "downloads/completed_downloads.hpp"
#include "downloads/download_commands.hpp"

namespace quelt::downloads {

// Both lambdas copy the struct, which copies its references and not the ports behind them.
std::vector<commands::CommandRow> command_rows(DownloadCommandPorts ports) {
  using commands::params;
  using commands::task;
  namespace param = commands::param;
  return {
      task("reveal_download", params(param::state<CompletedDownloads>(), param::text("id")),
           [ports](runtime::Runtime& runtime, CompletedDownloads& completed, std::string id) {
             return reveal_download(runtime, ports.files, ports.file_manager, ports.opener,
                                    completed, std::move(id));
           }),
      task("open_download", params(param::state<CompletedDownloads>(), param::text("id")),
           [ports](runtime::Runtime& runtime, CompletedDownloads& completed, std::string id) {
             return open_download(runtime, ports.files, ports.opener, completed, std::move(id));
           }),
  };
}

}  // namespace quelt::downloads
