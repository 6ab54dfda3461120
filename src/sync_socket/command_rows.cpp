/*
 * Binds the three sync-socket command names to the functions that do the work. Each row pairs a
 * parameter list with a lambda that forwards the decoded arguments, and each carries
 * require_main_window. Opening is a task, since it is a coroutine; sending and closing are plain
 * handlers.
 */
#include "sync_socket/command_rows.hpp"

#include "sync_socket/sync_socket_commands.hpp"
#include "sync_socket/sync_sockets.hpp"

namespace quelt::sync_socket {

std::vector<commands::CommandRow> command_rows(SyncSocketSettings settings) {
  using commands::handler;
  using commands::kSocketsParam;
  using commands::params;
  using commands::task;
  using commands::WindowHandle;
  namespace param = commands::param;
  // The body only starts the coroutine; its frame takes its own copy of the settings.
  auto open = [settings = std::move(settings)](runtime::Runtime& runtime, const WindowHandle&,
                                               shell::AppHandle app, SyncSockets& sockets,
                                               std::string url) {
    // The settings are passed as a copy, not moved, because the row serves every later open as
    // well.
    return sync_socket_open(runtime, settings, std::move(app), sockets, std::move(url));
  };
  auto send = [](const WindowHandle&, SyncSockets& sockets, std::uint64_t id, std::string text) {
    return sync_socket_send(sockets, id, std::move(text));
  };
  auto close = [](const WindowHandle&, SyncSockets& sockets, std::uint64_t id) {
    sync_socket_close(sockets, id);
  };
  // Each parameter list follows the order of its lambda's arguments, so change both together. The
  // runtime that `open` takes first has no entry in its list. The window is listed although the
  // lambdas leave it unnamed and unused.
  return {
      task("sync_socket_open",
           params(param::window(), param::app_handle(), param::state<SyncSockets>(kSocketsParam),
                  param::text("url")),
           std::move(open), require_main_window),
      handler("sync_socket_send",
              params(param::window(), param::state<SyncSockets>(kSocketsParam), param::u64("id"),
                     param::text("text")),
              std::move(send), require_main_window),
      handler("sync_socket_close",
              params(param::window(), param::state<SyncSockets>(kSocketsParam), param::u64("id")),
              std::move(close), require_main_window),
  };
}

}  // namespace quelt::sync_socket
