/*
 * Fills buffers from a queue of chosen bytes and, once that is empty, from a seeded generator,
 * counting both.
 */
#include "platform/memory/random_memory.hpp"

namespace quelt::platform::memory {

void MemoryRandom::fill(std::span<std::uint8_t> out) {
  std::lock_guard<std::mutex> hold(mutex_);
  // With three bytes queued, a five-byte fill takes those three and then two generated ones.
  for (auto& byte : out) {
    if (!queued_.empty()) {
      byte = queued_.front();
      queued_.pop_front();
    } else {
      byte = next_generated();
    }
  }
  drawn_ += out.size();
}

void MemoryRandom::queue(std::span<const std::uint8_t> bytes) {
  std::lock_guard<std::mutex> hold(mutex_);
  queued_.insert(queued_.end(), bytes.begin(), bytes.end());
}

std::uint64_t MemoryRandom::bytes_drawn() {
  std::lock_guard<std::mutex> hold(mutex_);
  return drawn_;
}

// SplitMix64: a well-mixed, reproducible stream; statistical quality is all a test needs.
std::uint8_t MemoryRandom::next_generated() {
  // One 64-bit word serves eight bytes, lowest first, and leftovers carry over between fills:
  // filling 3 then 5 bytes equals filling 8.
  if (word_bytes_left_ == 0) {
    state_ += 0x9E3779B97F4A7C15ULL;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    word_ = z ^ (z >> 31);
    word_bytes_left_ = 8;
  }
  const auto byte = static_cast<std::uint8_t>(word_);
  word_ >>= 8;
  --word_bytes_left_;
  return byte;
}

}  // namespace quelt::platform::memory
