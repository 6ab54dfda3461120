#pragma once
// Keyed SipHash with 128-bit output. The asset tables use SipHash-1-3 (one compression round,
// three finalisation rounds); the round counts are parameters so the function can be checked
// against other implementations. Pure function, no allocation, any thread.

#include <cstdint>
#include <string_view>

namespace quelt::context {

struct SipHash128 {
  // The first and the second output word; as a little-endian 128-bit number `low` holds bits
  // 0-63 and `high` bits 64-127.
  std::uint64_t low = 0;
  std::uint64_t high = 0;
  friend bool operator==(const SipHash128&, const SipHash128&) = default;
};

SipHash128 siphash_128(int compression_rounds, int finalization_rounds, std::uint64_t k0,
                       std::uint64_t k1, std::string_view bytes);

inline SipHash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::string_view bytes) {
  return siphash_128(1, 3, k0, k1, bytes);
}

}  // namespace quelt::context
