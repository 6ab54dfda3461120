#pragma once
// Building blocks of ML-KEM-768, shared by mlkem.cpp and the tests that check them alone.
// Not part of the module's interface.
//
// Coefficients are held fully reduced, in [0, q), as 16-bit values. Every operation on them
// runs in time independent of their values: reductions are multiplications and masks, never
// divisions or branches on data.

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "util/secret_bytes.hpp"

namespace quelt::mlkem::detail {

inline constexpr std::uint32_t kQ = 3329;
inline constexpr std::size_t kN = 256;
inline constexpr std::size_t kK = 3;
inline constexpr int kDu = 10;
inline constexpr int kDv = 4;
inline constexpr std::size_t kPolyBytes = 384;  // ByteEncode_12 of one polynomial
// 168-byte SHAKE128 blocks squeezed at first for one matrix entry: about 2.8 are needed on
// average, and 3 fall short about once in a hundred entries, when a longer output is
// squeezed (see sample_ntt). Each block costs one permutation, so a fourth block up front
// would cost more than the rare second squeeze.
inline constexpr std::size_t kSampleSqueezeBytes = 3 * 168;

using Poly = std::array<std::uint16_t, kN>;
using PolyVec = std::array<Poly, kK>;

// A value that is wiped when it goes out of scope; for secret intermediates.
template <class T>
struct Wiped {
  T value{};
  Wiped() = default;
  Wiped(const Wiped&) = delete;
  Wiped& operator=(const Wiped&) = delete;
  ~Wiped() { secure_wipe(&value, sizeof(T)); }
};

// r in [0, 2q) to r mod q.
constexpr std::uint16_t subtract_q_if_needed(std::uint32_t r) {
  const std::uint32_t t = r - kQ;             // wraps around when r < q
  const std::uint32_t keep = 0u - (t >> 31);  // all ones when r < q
  return static_cast<std::uint16_t>(t + (keep & kQ));
}

// a mod q for any 32-bit a (Barrett: the estimate of a / q is exact or one too small).
constexpr std::uint16_t reduce(std::uint32_t a) {
  constexpr std::uint64_t kInverse = 1290167;  // floor(2^32 / q)
  const auto estimate = static_cast<std::uint32_t>((std::uint64_t{a} * kInverse) >> 32);
  return subtract_q_if_needed(a - estimate * kQ);
}

constexpr std::uint16_t add(std::uint16_t a, std::uint16_t b) {
  return subtract_q_if_needed(std::uint32_t{a} + b);
}
constexpr std::uint16_t sub(std::uint16_t a, std::uint16_t b) {
  return subtract_q_if_needed(std::uint32_t{a} + kQ - b);
}
constexpr std::uint16_t mul(std::uint16_t a, std::uint16_t b) {
  return reduce(std::uint32_t{a} * b);
}

// Compress_d(x) = round(2^d x / q) mod 2^d for x in [0, q), 1 <= d <= 11. Computed as
// floor((2^(d+1) x + q) / 2q); the division by 2q is a multiplication by ceil(2^37 / 2q),
// exact for every dividend below 2^24.
constexpr std::uint16_t compress(std::uint16_t x, int d) {
  constexpr std::uint64_t kDivide2qMultiplier = 20642679;
  constexpr int kDivide2qShift = 37;
  const std::uint64_t dividend = (std::uint64_t{x} << (d + 1)) + kQ;
  const std::uint64_t quotient = (dividend * kDivide2qMultiplier) >> kDivide2qShift;
  return static_cast<std::uint16_t>(quotient & ((std::uint64_t{1} << d) - 1));
}

// Decompress_d(y) = round(q y / 2^d) for y in [0, 2^d).
constexpr std::uint16_t decompress(std::uint16_t y, int d) {
  return static_cast<std::uint16_t>((std::uint32_t{y} * kQ + (std::uint32_t{1} << (d - 1))) >> d);
}

void ntt(Poly& f);
void inverse_ntt(Poly& f);
// h = f x g in the NTT domain (128 products of degree-one factors).
void multiply_ntts(const Poly& f, const Poly& g, Poly& h);
// Sums of up to kK such products, reduced once at the end.
using Accumulator = std::array<std::uint32_t, kN>;
void multiply_ntts_accumulate(const Poly& f, const Poly& g, Accumulator& acc);
void reduce_accumulator(const Accumulator& acc, Poly& out);

// SampleNTT over SHAKE128(seed): rejection sampling of 12-bit candidates. `first_squeeze` is
// how many bytes are squeezed at first; when they run out, a longer output of the same XOF is
// squeezed and reading goes on where it stopped (SHAKE output is prefix-stable, so the stream
// is the same as one read block by block).
void sample_ntt(std::span<const std::uint8_t, 34> seed, Poly& out,
                std::size_t first_squeeze = kSampleSqueezeBytes);

// SamplePolyCBD_2 over 128 bytes.
void sample_cbd2(std::span<const std::uint8_t, 128> bytes, Poly& out);

// ByteEncode_d / ByteDecode_d of one polynomial: 32 d bytes. Decoding with d = 12 reduces
// modulo q; smaller d give values below 2^d.
void byte_encode(const Poly& f, int d, std::uint8_t* out);
void byte_decode(const std::uint8_t* in, int d, Poly& f);

// The hash functions of ML-KEM over OpenSSL, each over the concatenation of `parts`.
using ByteParts = std::initializer_list<std::span<const std::uint8_t>>;
void sha3_256(ByteParts parts, std::span<std::uint8_t, 32> out);
void sha3_512(ByteParts parts, std::span<std::uint8_t, 64> out);
void shake128(ByteParts parts, std::span<std::uint8_t> out);
void shake256(ByteParts parts, std::span<std::uint8_t> out);

}  // namespace quelt::mlkem::detail
