#include "sync_socket/command_rows.hpp"

#include "sync_socket/sync_sockets.hpp"

namespace quelt::sync_socket {

std::vector<commands::CommandRow> command_rows() {
  using commands::handler;
  using commands::kSocketsParam;
  using commands::not_built;
  using commands::params;
  using commands::task;
  namespace param = commands::param;
  return {
      task("sync_socket_open",
           params(param::window(), param::state<SyncSockets>(kSocketsParam), param::text("url")),
           not_built),
      handler("sync_socket_send",
              params(param::window(), param::state<SyncSockets>(kSocketsParam), param::u64("id"),
                     param::text("text")),
              not_built),
      handler("sync_socket_close",
              params(param::window(), param::state<SyncSockets>(kSocketsParam), param::u64("id")),
              not_built),
  };
}

}  // namespace quelt::sync_socket
