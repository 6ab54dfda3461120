#include "net/command_rows.hpp"

namespace quelt::net {

std::vector<commands::CommandRow> command_rows() {
  using commands::not_built;
  using commands::params;
  using commands::task;
  namespace param = commands::param;
  return {
      task("fetch_translation_asset", params(param::text("name")), not_built),
      task("device_http_request",
           params(param::text("url"), param::text("method"), param::optional_text("body"),
                  param::optional_text_map("headers")),
           not_built),
  };
}

}  // namespace quelt::net
