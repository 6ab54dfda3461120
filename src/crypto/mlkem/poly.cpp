// Polynomial arithmetic, sampling and encoding of ML-KEM over Z_q[X]/(X^256 + 1).

#include <algorithm>
#include <vector>

#include "crypto/mlkem/mlkem_internal.hpp"

namespace quelt::mlkem::detail {
namespace {

constexpr std::uint32_t kZeta = 17;          // a primitive 256th root of unity modulo q
constexpr std::uint32_t kInverse128 = 3303;  // 128^-1 mod q

constexpr std::uint32_t bit_reverse_7(std::uint32_t i) {
  std::uint32_t reversed = 0;
  for (int bit = 0; bit < 7; ++bit) {
    reversed |= ((i >> bit) & 1u) << (6 - bit);
  }
  return reversed;
}

constexpr std::uint32_t power_mod_q(std::uint32_t base, std::uint32_t exponent) {
  std::uint32_t result = 1;
  for (std::uint32_t i = 0; i < exponent; ++i) {
    result = result * base % kQ;
  }
  return result;
}

// zeta^BitRev7(i): the twiddle factors, in the order the transforms use them.
constexpr auto kZetas = [] {
  std::array<std::uint16_t, 128> zetas{};
  for (std::uint32_t i = 0; i < 128; ++i) {
    zetas[i] = static_cast<std::uint16_t>(power_mod_q(kZeta, bit_reverse_7(i)));
  }
  return zetas;
}();

// zeta^(2 BitRev7(i) + 1): the roots of the 128 degree-two factors X^2 - gamma.
constexpr auto kGammas = [] {
  std::array<std::uint16_t, 128> gammas{};
  for (std::uint32_t i = 0; i < 128; ++i) {
    gammas[i] = static_cast<std::uint16_t>(power_mod_q(kZeta, 2 * bit_reverse_7(i) + 1));
  }
  return gammas;
}();

// The transforms work on signed 16-bit values in Montgomery form for the twiddle factors:
// montgomery_reduce(a) = a 2^-16 mod q, in (-q, q) for |a| < q 2^15. Values grow by at most q
// per forward layer (7 layers: below 8q < 2^15), so no layer needs its own reduction, and the
// inner loops are plain 16/32-bit arithmetic that the compiler turns into vector code.
constexpr std::int32_t kMontgomeryR = 1 << 16;
constexpr std::int16_t kQInverse = [] {  // q^-1 mod 2^16, as a signed value
  std::uint32_t inverse = 1;
  for (int i = 0; i < 5; ++i) inverse *= 2 - kQ * inverse;  // Newton steps, exact mod 2^32
  return static_cast<std::int16_t>(inverse & 0xFFFF);
}();
static_assert(static_cast<std::int16_t>(kQ * static_cast<std::uint32_t>(kQInverse)) == 1);

constexpr std::int16_t montgomery_reduce(std::int32_t a) {
  const auto t = static_cast<std::int16_t>(static_cast<std::int16_t>(a) * kQInverse);
  return static_cast<std::int16_t>((a - std::int32_t{t} * static_cast<std::int32_t>(kQ)) >> 16);
}

constexpr std::int16_t montgomery_multiply(std::int16_t a, std::int16_t b) {
  return montgomery_reduce(std::int32_t{a} * b);
}

// x mod q, centred: a result in [-(q-1)/2, (q-1)/2] for any 16-bit x.
constexpr std::int16_t centred_reduce(std::int16_t x) {
  constexpr std::int32_t kMultiplier = ((1 << 26) + kQ / 2) / kQ;
  const std::int32_t estimate = (kMultiplier * x + (1 << 25)) >> 26;
  return static_cast<std::int16_t>(x - estimate * static_cast<std::int32_t>(kQ));
}

constexpr std::uint16_t to_unsigned(std::int16_t x) {
  const std::int16_t r = centred_reduce(x);
  return static_cast<std::uint16_t>(r + ((r >> 15) & static_cast<std::int16_t>(kQ)));
}

// A value mod q as a centred 16-bit number, multiplied by 2^16 (the Montgomery factor).
constexpr std::int16_t montgomery_form(std::uint32_t value) {
  auto r = static_cast<std::int32_t>(value * static_cast<std::uint64_t>(kMontgomeryR) % kQ);
  if (r > static_cast<std::int32_t>(kQ / 2)) r -= static_cast<std::int32_t>(kQ);
  return static_cast<std::int16_t>(r);
}

constexpr auto kZetasMontgomery = [] {
  std::array<std::int16_t, 128> zetas{};
  for (std::size_t i = 0; i < 128; ++i) zetas[i] = montgomery_form(kZetas[i]);
  return zetas;
}();

// Multiplying by this in Montgomery form is multiplying by 128^-1.
constexpr std::int16_t kInverse128Montgomery = montgomery_form(kInverse128);

static_assert([] {
  for (std::int32_t x = -32768; x < 32768; ++x) {
    const std::int32_t r = centred_reduce(static_cast<std::int16_t>(x));
    const auto half = static_cast<std::int32_t>((kQ - 1) / 2);
    if (r < -half || r > half || (x - r) % static_cast<std::int32_t>(kQ) != 0) return false;
  }
  return true;
}());

// The coefficients seen as signed values, in place (signed and unsigned variants of one type
// may alias); values below q read the same either way.
std::int16_t* as_signed(Poly& f) { return reinterpret_cast<std::int16_t*>(f.data()); }

}  // namespace

void ntt(Poly& f) {
  std::int16_t* a = as_signed(f);
  std::size_t k = 1;
  for (std::size_t len = 128; len >= 2; len /= 2) {
    for (std::size_t start = 0; start < kN; start += 2 * len) {
      const std::int16_t zeta = kZetasMontgomery[k++];
      for (std::size_t j = start; j < start + len; ++j) {
        const std::int16_t t = montgomery_multiply(zeta, a[j + len]);
        a[j + len] = static_cast<std::int16_t>(a[j] - t);
        a[j] = static_cast<std::int16_t>(a[j] + t);
      }
    }
  }
  for (std::size_t i = 0; i < kN; ++i) f[i] = to_unsigned(a[i]);
}

void inverse_ntt(Poly& f) {
  std::int16_t* a = as_signed(f);
  std::size_t k = 127;
  for (std::size_t len = 2; len <= 128; len *= 2) {
    for (std::size_t start = 0; start < kN; start += 2 * len) {
      const std::int16_t zeta = kZetasMontgomery[k--];
      for (std::size_t j = start; j < start + len; ++j) {
        // Both halves stay below 2q in magnitude: the sum is reduced, the difference is
        // multiplied (Montgomery output is below q).
        const std::int16_t t = a[j];
        a[j] = centred_reduce(static_cast<std::int16_t>(t + a[j + len]));
        a[j + len] = montgomery_multiply(zeta, static_cast<std::int16_t>(a[j + len] - t));
      }
    }
  }
  for (std::size_t i = 0; i < kN; ++i) {
    f[i] = to_unsigned(montgomery_multiply(a[i], kInverse128Montgomery));
  }
}

void multiply_ntts(const Poly& f, const Poly& g, Poly& h) {
  for (std::size_t i = 0; i < 128; ++i) {
    const std::uint32_t a0 = f[2 * i];
    const std::uint32_t a1 = f[2 * i + 1];
    const std::uint32_t b0 = g[2 * i];
    const std::uint32_t b1 = g[2 * i + 1];
    // (a0 + a1 X)(b0 + b1 X) mod (X^2 - gamma); every sum stays below 2^25.
    h[2 * i] = reduce(a0 * b0 + std::uint32_t{reduce(a1 * b1)} * kGammas[i]);
    h[2 * i + 1] = reduce(a0 * b1 + a1 * b0);
  }
}

void multiply_ntts_accumulate(const Poly& f, const Poly& g, Accumulator& acc) {
  for (std::size_t i = 0; i < 128; ++i) {
    const std::uint32_t a0 = f[2 * i];
    const std::uint32_t a1 = f[2 * i + 1];
    const std::uint32_t b0 = g[2 * i];
    const std::uint32_t b1 = g[2 * i + 1];
    // Each term is below 2 q^2 < 2^25, so kK of them fit any 32-bit accumulator.
    acc[2 * i] += a0 * b0 + std::uint32_t{reduce(a1 * b1)} * kGammas[i];
    acc[2 * i + 1] += a0 * b1 + a1 * b0;
  }
}

void reduce_accumulator(const Accumulator& acc, Poly& out) {
  for (std::size_t i = 0; i < kN; ++i) out[i] = reduce(acc[i]);
}

void sample_ntt(std::span<const std::uint8_t, 34> seed, Poly& out, std::size_t first_squeeze) {
  // The matrix is public (it comes from the public seed rho), so the variable amount of XOF
  // output read here reveals nothing.
  std::array<std::uint8_t, kSampleSqueezeBytes> first;
  std::vector<std::uint8_t> longer;
  std::span<std::uint8_t> stream(first.data(), std::min(first_squeeze, first.size()));
  shake128({seed}, stream);
  std::size_t position = 0;
  std::size_t count = 0;
  while (count < kN) {
    if (position + 3 > stream.size()) {
      longer.resize(stream.size() * 2 + 3);
      shake128({seed}, longer);
      stream = longer;
      continue;
    }
    const std::uint32_t c0 = stream[position];
    const std::uint32_t c1 = stream[position + 1];
    const std::uint32_t c2 = stream[position + 2];
    position += 3;
    const std::uint32_t d1 = c0 | ((c1 & 0x0F) << 8);
    const std::uint32_t d2 = (c1 >> 4) | (c2 << 4);
    if (d1 < kQ) {
      out[count++] = static_cast<std::uint16_t>(d1);
    }
    if (d2 < kQ && count < kN) {
      out[count++] = static_cast<std::uint16_t>(d2);
    }
  }
}

void sample_cbd2(std::span<const std::uint8_t, 128> bytes, Poly& out) {
  // Each coefficient takes four bits: two summed for x, the next two for y; it is x - y.
  for (std::size_t i = 0; i < 128; ++i) {
    for (std::size_t half = 0; half < 2; ++half) {
      const std::uint32_t bits = static_cast<std::uint32_t>(bytes[i] >> (4 * half));
      const std::uint32_t x = (bits & 1) + ((bits >> 1) & 1);
      const std::uint32_t y = ((bits >> 2) & 1) + ((bits >> 3) & 1);
      out[2 * i + half] = subtract_q_if_needed(x + kQ - y);
    }
  }
}

void byte_encode(const Poly& f, int d, std::uint8_t* out) {
  std::uint64_t pending = 0;
  int pending_bits = 0;
  for (const std::uint16_t coefficient : f) {
    pending |= std::uint64_t{coefficient} << pending_bits;
    pending_bits += d;
    while (pending_bits >= 8) {
      *out++ = static_cast<std::uint8_t>(pending);
      pending >>= 8;
      pending_bits -= 8;
    }
  }
}

void byte_decode(const std::uint8_t* in, int d, Poly& f) {
  const std::uint64_t mask = (std::uint64_t{1} << d) - 1;
  std::uint64_t pending = 0;
  int pending_bits = 0;
  for (auto& coefficient : f) {
    while (pending_bits < d) {
      pending |= std::uint64_t{*in++} << pending_bits;
      pending_bits += 8;
    }
    coefficient = static_cast<std::uint16_t>(pending & mask);
    pending >>= d;
    pending_bits -= d;
  }
  if (d == 12) {
    for (auto& coefficient : f) {
      coefficient = subtract_q_if_needed(coefficient);  // below 4096 < 2q
    }
  }
}

}  // namespace quelt::mlkem::detail
