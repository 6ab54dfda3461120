/*
 * Opens a sync socket and passes later sends and closes to it through the active slot. Opening
 * runs from the URL check to the connection task, and any step that fails ends it with that step's
 * error. Sending and closing look up the queue's sender by id and return without waiting for the
 * network.
 */
#include "sync_socket/sync_socket_commands.hpp"

#include <utility>

#include "net/tls_config.hpp"
#include "sync_socket/sync_connection.hpp"
#include "sync_socket/sync_socket_event.hpp"
#include "sync_socket/url_checks.hpp"

namespace quelt::sync_socket {

Status require_main_window(platform::Window& caller) {
  if (caller.label() != kMainWindowLabel) {
    return fail(std::string(kNotInThisWindow), ErrorKind::kRefused);
  }
  return {};
}

// The coroutine keeps `sockets` and `runtime` by reference across its waits, so both must outlive
// it.
runtime::Task<Result<std::uint64_t>> sync_socket_open(runtime::Runtime& runtime,
                                                      SyncSocketSettings settings,
                                                      shell::AppHandle app, SyncSockets& sockets,
                                                      std::string url) {
  auto target = check_sync_socket_url(url);
  if (!target) {
    co_return fail(std::move(target.error()));
  }
  // Built afresh for every socket and shared with no other connection.
  auto config = settings.build_tls ? settings.build_tls() : net::build_pinned_tls_config();
  if (!config) {
    co_return fail(std::move(config.error()));
  }
  auto connecting =
      connect_sync_socket(runtime.executor(), std::move(*target), std::move(*config), settings);
  auto connection = co_await std::move(connecting);
  if (!connection) {
    co_return fail(std::move(connection.error()));
  }
  // Taken only after connecting, so a failed attempt uses no id and leaves an earlier socket
  // running.
  const std::uint64_t id = take_sync_socket_id(sockets);
  auto [sender, receiver] = make_command_queue();
  if (!install_sync_socket(sockets, id, std::move(sender))) {
    co_return fail(std::string(kConnectionFailed), ErrorKind::kInternal);
  }
  // Must follow the install: a task that ended first would find nothing to clear, and its dead
  // sender would then enter the slot.
  run_sync_socket(std::move(*connection), app_socket_ends(std::move(app)), std::move(receiver), id);
  co_return id;
}

Status sync_socket_send(SyncSockets& sockets, std::uint64_t id, std::string text) {
  // A text of exactly 1048576 bytes passes; one byte more is refused.
  if (text.size() > kMaxSendBytes) {
    return fail(std::string(kMessageTooLarge), ErrorKind::kInvalidInput);
  }
  auto sender = sync_socket_sender(sockets, id);
  // An id that is not active and a queue that refuses give the same answer. Success means queued,
  // not written.
  if (!sender || !sender->send(SyncSocketCommand::send(std::move(text)))) {
    return fail(std::string(kSocketClosed), ErrorKind::kUnavailable);
  }
  return {};
}

void sync_socket_close(SyncSockets& sockets, std::uint64_t id) {
  if (auto sender = sync_socket_sender(sockets, id)) {
    (void)sender->send(SyncSocketCommand::close());
  }
}

}  // namespace quelt::sync_socket
