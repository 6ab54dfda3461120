#pragma once
// The bodies of sync_socket_open, sync_socket_send and sync_socket_close, and the window guard
// that all three apply first (as their rows' guard, once the arguments have decoded).
//
// Threads: open runs as a task of the runtime; send and close on the event-loop thread and
// never wait: they only queue.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/window.hpp"
#include "runtime/runtime.hpp"
#include "shell/app.hpp"
#include "sync_socket/sync_socket_settings.hpp"
#include "sync_socket/sync_sockets.hpp"
#include "util/result.hpp"

namespace quelt::sync_socket {

inline constexpr std::string_view kNotInThisWindow = "command not available in this window";
inline constexpr std::string_view kMessageTooLarge = "sync socket message is too large";
inline constexpr std::string_view kSocketClosed = "sync socket is closed";

// Success exactly when the window's label is "main" (exact bytes); the page is not examined.
Status require_main_window(platform::Window& caller);

// Checks `url`, builds a fresh TLS configuration, connects within the connect limit, takes
// the next id, installs the socket (telling an earlier one to close) and starts its
// connection task. Answers the id. A failure changes no state.
runtime::Task<Result<std::uint64_t>> sync_socket_open(runtime::Runtime& runtime,
                                                      SyncSocketSettings settings,
                                                      shell::AppHandle app, SyncSockets& sockets,
                                                      std::string url);

// Queues `text` for the active socket `id`. The size test comes before the look-up.
Status sync_socket_send(SyncSockets& sockets, std::uint64_t id, std::string text);

// Queues Close for the active socket `id`; any other id is no error and has no effect.
void sync_socket_close(SyncSockets& sockets, std::uint64_t id);

}  // namespace quelt::sync_socket
