/*
 * Computes a keyed 128-bit SipHash in one pass over the input. The key seeds four state words,
 * absorb mixes in 8-byte blocks and a last block with the tail and the length, and two
 * finalisation passes yield the two output words. The order of steps and the constants are part of
 * the result: a change would make lookups miss in tables built with the old hash.
 */
#include "context/asset_hash/siphash.hpp"

#include <bit>
#include <cstddef>

namespace quelt::context {
namespace {

struct State {
  std::uint64_t v0;
  std::uint64_t v1;
  std::uint64_t v2;
  std::uint64_t v3;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }

  void rounds(int count) {
    for (int i = 0; i < count; ++i) {
      round();
    }
  }

  // The block enters v3 before the rounds and v0 after them; both are needed.
  void absorb(std::uint64_t block, int count) {
    v3 ^= block;
    rounds(count);
    v0 ^= block;
  }

  std::uint64_t fold() const { return v0 ^ v1 ^ v2 ^ v3; }
};

// Builds the number byte by byte, so the result is the same on any byte order. A count of 0 reads
// nothing and gives 0.
std::uint64_t load_le(std::string_view bytes, std::size_t at, std::size_t count) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // Without the unsigned cast, a byte of 0x80 or more could be sign-extended and set all the
    // higher bits.
    value |= std::uint64_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
  }
  return value;
}

}  // namespace

SipHash128 siphash_128(int compression_rounds, int finalization_rounds, std::uint64_t k0,
                       std::uint64_t k1, std::string_view bytes) {
  State s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
          k1 ^ 0x7465646279746573ULL};
  // This constant and the two below set the 128-bit variant apart from the 64-bit one.
  s.v1 ^= 0xeeULL;

  const std::size_t whole = bytes.size() - bytes.size() % 8;
  for (std::size_t at = 0; at < whole; at += 8) {
    s.absorb(load_le(bytes, at, 8), compression_rounds);
  }
  // For 10 bytes, the last 2 fill the low bits and 10 goes in the top byte. The shift keeps only
  // the length modulo 256. An input of whole blocks, even an empty one, still gets this block.
  const std::uint64_t last =
      (std::uint64_t{bytes.size()} << 56) | load_le(bytes, whole, bytes.size() - whole);
  s.absorb(last, compression_rounds);

  s.v2 ^= 0xeeULL;
  s.rounds(finalization_rounds);
  SipHash128 out;
  out.low = s.fold();
  // The second word continues from the state that gave the first, so `low` has to be taken before
  // this line.
  s.v1 ^= 0xddULL;
  s.rounds(finalization_rounds);
  out.high = s.fold();
  return out;
}

}  // namespace quelt::context
