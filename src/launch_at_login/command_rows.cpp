#include "launch_at_login/command_rows.hpp"

namespace quelt::launch_at_login {

std::vector<commands::CommandRow> command_rows(LaunchAtLoginPorts ports) {
  using commands::params;
  using commands::task;
  namespace param = commands::param;
  return {
      task("set_launch_at_login", params(param::boolean("enabled"), param::optional_text("reason")),
           [ports](runtime::Runtime& runtime, bool enabled, std::optional<std::string> reason) {
             return set_launch_at_login(runtime, ports, enabled, std::move(reason));
           }),
  };
}

}  // namespace quelt::launch_at_login
