#pragma once
// The sync socket's managed state: the id counter and the one active socket.
//
// Exactly one SyncSockets exists per process; start-up registers it and it lives until the
// process ends. The slot's lock is held only for one look-up, install or clear, never across
// a wait, and nothing here emits an event. Any thread.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "sync_socket/command_queue.hpp"
#include "util/guarded.hpp"

namespace quelt::sync_socket {

// The largest text that sync_socket_send queues, in UTF-8 bytes.
inline constexpr std::size_t kMaxSendBytes = 1'048'576;

struct ActiveSyncSocket {
  std::uint64_t id = 0;
  CommandSender sender;  // the way to the socket's connection task
};

struct SyncSockets {
  // The id last handed out; the first socket gets 1. Ids are never reused.
  std::atomic<std::uint64_t> next_id{0};
  Guarded<std::optional<ActiveSyncSocket>> active;
};

// Adds 1 to the counter in one atomic step and answers the new value.
std::uint64_t take_sync_socket_id(SyncSockets& sockets);

// Puts {id, sender} into the slot. An earlier socket found there is sent Close (a failure is
// ignored) and its sender dropped, after the lock is released. False only when the slot's
// lock was poisoned, in which case nothing changed.
bool install_sync_socket(SyncSockets& sockets, std::uint64_t id, CommandSender sender);

// A further sending end of the active socket's queue when the slot holds exactly `id`.
std::optional<CommandSender> sync_socket_sender(SyncSockets& sockets, std::uint64_t id);

// Empties the slot only when it holds exactly `id`; anything else stays as it is.
void sync_socket_clear(SyncSockets& sockets, std::uint64_t id);

}  // namespace quelt::sync_socket
