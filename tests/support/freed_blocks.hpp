#pragma once
// Looking at a heap block at the moment it is freed, to check that secret material was wiped
// before. A test binary that includes freed_blocks.cpp routes the global allocation functions
// through malloc and free and inspects the one watched block when it is handed back; link it
// into a binary of its own, since it replaces operator new and delete for the whole binary.

#include <cstddef>

namespace quelt::testing {

// Watches the block at `block` (the first `size` bytes of it); forgets any earlier watch.
void watch_block(const void* block, std::size_t size);
// Whether the watched block was freed since, and whether its bytes were all zero then.
bool watched_block_freed();
bool watched_block_was_zero();

}  // namespace quelt::testing
