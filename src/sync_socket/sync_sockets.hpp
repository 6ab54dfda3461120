#pragma once
// The sync socket's managed state: the next id and the one active socket.

#include <cstdint>
#include <memory>

#include "util/guarded.hpp"

namespace quelt::sync_socket {

class SyncConnection;  // the live connection task of the active socket

struct SyncSocketSlot {
  std::uint64_t next_id = 0;
  std::uint64_t active_id = 0;
  std::shared_ptr<SyncConnection> active;  // nothing when no socket is open
};

struct SyncSockets {
  Guarded<SyncSocketSlot> slot;
};

}  // namespace quelt::sync_socket
