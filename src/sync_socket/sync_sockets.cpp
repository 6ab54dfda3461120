/*
 * Keeps the id counter and the slot of the active socket; comparing ids under the lock stops a
 * replaced socket from touching its successor.
 */
#include "sync_socket/sync_sockets.hpp"

#include <utility>

namespace quelt::sync_socket {

std::uint64_t take_sync_socket_id(SyncSockets& sockets) {
  // fetch_add answers the old value, hence the + 1: 0 becomes 1.
  return sockets.next_id.fetch_add(1, std::memory_order_acq_rel) + 1;
}

bool install_sync_socket(SyncSockets& sockets, std::uint64_t id, CommandSender sender) {
  std::optional<ActiveSyncSocket> earlier;
  {
    auto slot = sockets.active.lock();
    if (!slot) {
      return false;
    }
    earlier = std::exchange(**slot, ActiveSyncSocket{id, std::move(sender)});
    if (earlier) {
      // Queuing never waits; a task that has ended already simply refuses.
      (void)earlier->sender.send(SyncSocketCommand::close());
    }
  }
  return true;  // `earlier` (the displaced sender) goes here, outside the lock
}

std::optional<CommandSender> sync_socket_sender(SyncSockets& sockets, std::uint64_t id) {
  auto slot = sockets.active.lock();
  // An empty `slot` means the lock was not obtained, an empty `**slot` that no socket is active.
  if (!slot || !**slot || (**slot)->id != id) {
    return std::nullopt;
  }
  return (**slot)->sender;
}

void sync_socket_clear(SyncSockets& sockets, std::uint64_t id) {
  std::optional<ActiveSyncSocket> cleared;
  {
    auto slot = sockets.active.lock();
    if (!slot || !**slot || (**slot)->id != id) {
      return;
    }
    // The sender moves to `cleared` and is destroyed after the lock is released.
    cleared.swap(**slot);
  }
}

}  // namespace quelt::sync_socket
