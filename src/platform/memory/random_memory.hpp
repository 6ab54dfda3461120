#pragma once
// Deterministic random source for tests: first the bytes a test queued, in order, then a
// reproducible stream from the seed. Never use it outside tests: its output is predictable.
// Thread-safe.

#include <cstdint>
#include <deque>
#include <mutex>
#include <span>

#include "platform/random.hpp"

namespace quelt::platform::memory {

class MemoryRandom final : public RandomSource {
 public:
  explicit MemoryRandom(std::uint64_t seed = 0x5EED) : state_(seed) {}

  void fill(std::span<std::uint8_t> out) override;

  // The next fills return these bytes first.
  void queue(std::span<const std::uint8_t> bytes);
  // Bytes handed out so far, queued and generated.
  std::uint64_t bytes_drawn();

 private:
  std::uint8_t next_generated();

  std::mutex mutex_;
  std::deque<std::uint8_t> queued_;
  std::uint64_t state_;
  std::uint64_t word_ = 0;
  int word_bytes_left_ = 0;
  std::uint64_t drawn_ = 0;
};

}  // namespace quelt::platform::memory
