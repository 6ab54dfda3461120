#pragma once
// One sync socket's WebSocket over pinned TLS: opening it, and the connection task that serves
// it until it ends.
//
// The task waits on three sources at once: the command queue, the WebSocket's reads and the
// idle deadline (the last received message plus the idle limit; only reads move it). Each
// pass handles one ready source, the first found from a start chosen at random. Texts are
// written one at a time within the write limit; Close writes a closing frame without a status
// and ends the socket as soon as that frame has left, without waiting for the server's reply.
// Pings are answered by the WebSocket layer while it reads, within the write limit too.
//
// However the socket ends, the end runs once: the connection is closed, the queue's receiving
// end dropped (queued texts are lost), the slot cleared if it still holds this id, and
// {id, "close", null} emitted. "close" is always the socket's last event; message events keep
// the order in which the messages arrived.
//
// Threads: everything of one connection runs on its strand of the runtime's io_context.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

#include "net/tls_config.hpp"
#include "runtime/runtime.hpp"
#include "shell/app.hpp"
#include "sync_socket/command_queue.hpp"
#include "sync_socket/sync_socket_settings.hpp"
#include "sync_socket/url_checks.hpp"
#include "util/result.hpp"

namespace quelt::sync_socket {

inline constexpr std::string_view kConnectionFailed = "sync socket connection failed";
inline constexpr std::string_view kConnectionTimedOut = "sync socket connection timed out";

class SyncConnection;

// Where a connection task reports: its events and the clearing of the slot at its end. Called
// on the connection's strand; neither may block.
struct SyncSocketEnds {
  std::function<void(std::uint64_t id, std::string_view kind, std::optional<std::string_view> data)>
      emit;
  std::function<void(std::uint64_t id)> clear;
};

// The ends of the program: events to the main window, the slot of the application's
// SyncSockets. The handle keeps the application alive while the task runs.
SyncSocketEnds app_socket_ends(shell::AppHandle app);

// Resolves (or takes the connect override), connects TCP with no-delay, runs the TLS handshake
// with `config` and the opening handshake with the fixed origin and user agent, all within
// the connect limit. Returns at once as an awaitable; completes on the caller's executor with
// the open connection, or "sync socket connection failed" / "sync socket connection timed
// out" (the cause is dropped).
runtime::Task<Result<std::shared_ptr<SyncConnection>>> connect_sync_socket(
    boost::asio::any_io_executor executor, SyncSocketTarget target,
    std::shared_ptr<const net::TlsConfig> config, SyncSocketSettings settings);

// Starts the connection task of an open connection and returns at once; nothing waits for it.
void run_sync_socket(std::shared_ptr<SyncConnection> connection, SyncSocketEnds ends,
                     CommandReceiver commands, std::uint64_t id);

}  // namespace quelt::sync_socket
