/*
 * Builds the command table's row for set_launch_at_login, a task that takes a boolean and an
 * optional text.
 */
#include "launch_at_login/command_rows.hpp"

namespace quelt::launch_at_login {

std::vector<commands::CommandRow> command_rows() {
  using commands::not_built;
  using commands::params;
  using commands::task;
  namespace param = commands::param;
  return {
      task("set_launch_at_login", params(param::boolean("enabled"), param::optional_text("reason")),
           not_built),
  };
}

}  // namespace quelt::launch_at_login
