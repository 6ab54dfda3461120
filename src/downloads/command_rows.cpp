#include "downloads/command_rows.hpp"

#include "downloads/completed_downloads.hpp"

namespace quelt::downloads {

std::vector<commands::CommandRow> command_rows() {
  using commands::not_built;
  using commands::params;
  using commands::task;
  namespace param = commands::param;
  return {
      task("reveal_download", params(param::state<CompletedDownloads>(), param::text("id")),
           not_built),
      task("open_download", params(param::state<CompletedDownloads>(), param::text("id")),
           not_built),
  };
}

}  // namespace quelt::downloads
