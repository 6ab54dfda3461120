/*
 * Follows one heap block to the moment it is freed. Both operator delete forms pass their block to
 * inspect_freed_block, which compares it with the one named to watch_block and records in g_watch,
 * without a lock, what its bytes held. The two queries read that record afterwards.
 */
#include "support/freed_blocks.hpp"

#include <cstdlib>
#include <new>

namespace quelt::testing {
namespace {

struct Watch {
  const void* block = nullptr;
  std::size_t size = 0;
  bool freed = false;
  bool all_zero = false;
};
Watch g_watch;

}  // namespace

void inspect_freed_block(void* block) noexcept {
  // Only the first free counts, since malloc may hand the same address out again.
  if (block != nullptr && block == g_watch.block && !g_watch.freed) {
    const auto* bytes = static_cast<const unsigned char*>(block);
    bool zero = true;
    for (std::size_t i = 0; i < g_watch.size; ++i) {
      zero = zero && bytes[i] == 0;
    }
    g_watch.freed = true;
    g_watch.all_zero = zero;
  }
}

void watch_block(const void* block, std::size_t size) {
  g_watch = Watch{block, size, false, false};
}
bool watched_block_freed() { return g_watch.freed; }
bool watched_block_was_zero() { return g_watch.all_zero; }

}  // namespace quelt::testing

void* operator new(std::size_t size) {
  // malloc(0) may answer null, which would end in bad_alloc.
  if (void* block = std::malloc(size == 0 ? 1 : size)) {
    return block;
  }
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept {
  quelt::testing::inspect_freed_block(block);
  std::free(block);
}
void operator delete(void* block, std::size_t /*size*/) noexcept {
  quelt::testing::inspect_freed_block(block);
  std::free(block);
}
