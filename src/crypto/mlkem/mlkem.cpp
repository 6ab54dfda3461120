#include "crypto/mlkem/mlkem.hpp"

#include <algorithm>

#include "crypto/mlkem/mlkem_internal.hpp"

namespace quelt::mlkem {
namespace {

using namespace detail;

using Bytes32 = std::array<std::uint8_t, 32>;
using Matrix = std::array<PolyVec, kK>;  // matrix[i][j], row i, column j

constexpr std::size_t kVectorBytes = kK * kPolyBytes;                  // 1152
constexpr std::size_t kU = kK * 32 * kDu;                              // 960: c1
constexpr std::size_t kHashOffset = kVectorBytes + kEncapsulationKeySize;  // H(ek) inside dk
constexpr std::size_t kZOffset = kHashOffset + 32;                     // z inside dk

static_assert(kVectorBytes + 32 == kEncapsulationKeySize);
static_assert(kZOffset + 32 == kDecapsulationKeySize);
static_assert(kU + 32 * kDv == kCiphertextSize);

// Â[i][j] = SampleNTT(rho | j | i).
void expand_matrix(std::span<const std::uint8_t, 32> rho, Matrix& matrix) {
  std::array<std::uint8_t, 34> seed{};
  std::copy(rho.begin(), rho.end(), seed.begin());
  for (std::size_t i = 0; i < kK; ++i) {
    for (std::size_t j = 0; j < kK; ++j) {
      seed[32] = static_cast<std::uint8_t>(j);
      seed[33] = static_cast<std::uint8_t>(i);
      sample_ntt(seed, matrix[i][j]);
    }
  }
}

// SamplePolyCBD_2(PRF_2(seed, counter)); the counter goes up by one.
void sample_noise(std::span<const std::uint8_t, 32> seed, std::uint8_t& counter, Poly& out) {
  Wiped<std::array<std::uint8_t, 128>> prf;
  const std::uint8_t n = counter++;
  shake256({seed, std::span<const std::uint8_t>(&n, 1)}, prf.value);
  sample_cbd2(prf.value, out);
}

// acc = sum over j of a[j] x b[j] in the NTT domain.
void inner_product(const std::array<const Poly*, kK>& a, const PolyVec& b, Poly& acc) {
  Wiped<Poly> product;
  acc.fill(0);
  for (std::size_t j = 0; j < kK; ++j) {
    multiply_ntts(*a[j], b[j], product.value);
    for (std::size_t n = 0; n < kN; ++n) {
      acc[n] = add(acc[n], product.value[n]);
    }
  }
}

void encode_vector(const PolyVec& vector, std::uint8_t* out) {
  for (std::size_t i = 0; i < kK; ++i) {
    byte_encode(vector[i], 12, out + i * kPolyBytes);
  }
}

void decode_vector(const std::uint8_t* in, PolyVec& vector) {
  for (std::size_t i = 0; i < kK; ++i) {
    byte_decode(in + i * kPolyBytes, 12, vector[i]);
  }
}

// K-PKE.Encrypt(ek_PKE, m, r) into `ciphertext`.
void pke_encrypt(std::span<const std::uint8_t, kEncapsulationKeySize> ek,
                 std::span<const std::uint8_t, 32> message, std::span<const std::uint8_t, 32> r,
                 std::span<std::uint8_t, kCiphertextSize> ciphertext) {
  PolyVec t;
  decode_vector(ek.data(), t);
  Matrix matrix;
  expand_matrix(ek.subspan<kVectorBytes, 32>(), matrix);

  Wiped<PolyVec> y;
  Wiped<PolyVec> e1;
  Wiped<Poly> e2;
  std::uint8_t counter = 0;
  for (auto& poly : y.value) sample_noise(r, counter, poly);
  for (auto& poly : e1.value) sample_noise(r, counter, poly);
  sample_noise(r, counter, e2.value);
  for (auto& poly : y.value) ntt(poly);

  // u = NTT^-1(Â^T ∘ ŷ) + e1
  Wiped<PolyVec> u;
  for (std::size_t i = 0; i < kK; ++i) {
    inner_product({&matrix[0][i], &matrix[1][i], &matrix[2][i]}, y.value, u.value[i]);
    inverse_ntt(u.value[i]);
    for (std::size_t n = 0; n < kN; ++n) {
      u.value[i][n] = add(u.value[i][n], e1.value[i][n]);
    }
  }

  // v = NTT^-1(t̂^T ∘ ŷ) + e2 + Decompress_1(m)
  Wiped<Poly> v;
  inner_product({&t[0], &t[1], &t[2]}, y.value, v.value);
  inverse_ntt(v.value);
  for (std::size_t n = 0; n < kN; ++n) {
    const auto bit = static_cast<std::uint16_t>((message[n / 8] >> (n % 8)) & 1);
    v.value[n] = add(add(v.value[n], e2.value[n]), decompress(bit, 1));
  }

  Wiped<Poly> compressed;
  for (std::size_t i = 0; i < kK; ++i) {
    for (std::size_t n = 0; n < kN; ++n) {
      compressed.value[n] = compress(u.value[i][n], kDu);
    }
    byte_encode(compressed.value, kDu, ciphertext.data() + i * 32 * kDu);
  }
  for (std::size_t n = 0; n < kN; ++n) {
    compressed.value[n] = compress(v.value[n], kDv);
  }
  byte_encode(compressed.value, kDv, ciphertext.data() + kU);
}

// K-PKE.Decrypt(dk_PKE, c) into `message`.
void pke_decrypt(std::span<const std::uint8_t, kVectorBytes> dk,
                 std::span<const std::uint8_t, kCiphertextSize> ciphertext,
                 std::span<std::uint8_t, 32> message) {
  PolyVec u;
  for (std::size_t i = 0; i < kK; ++i) {
    byte_decode(ciphertext.data() + i * 32 * kDu, kDu, u[i]);
    for (auto& coefficient : u[i]) coefficient = decompress(coefficient, kDu);
    ntt(u[i]);
  }
  Poly v;
  byte_decode(ciphertext.data() + kU, kDv, v);
  for (auto& coefficient : v) coefficient = decompress(coefficient, kDv);

  Wiped<PolyVec> s;
  decode_vector(dk.data(), s.value);
  Wiped<Poly> w;
  inner_product({&s.value[0], &s.value[1], &s.value[2]}, u, w.value);
  inverse_ntt(w.value);

  std::fill(message.begin(), message.end(), std::uint8_t{0});
  for (std::size_t n = 0; n < kN; ++n) {
    const std::uint16_t bit = compress(sub(v[n], w.value[n]), 1);
    message[n / 8] = static_cast<std::uint8_t>(message[n / 8] | (bit << (n % 8)));
  }
}

// All ones when the two runs are equal, else zero; no branch on their contents.
std::uint8_t equal_mask(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  std::uint32_t difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    difference |= static_cast<std::uint32_t>(a[i] ^ b[i]);
  }
  // Keep the optimiser from turning the select below into a branch.
  __asm__("" : "+r"(difference));
  return static_cast<std::uint8_t>(((difference - 1) >> 8) & 0xFF);  // 0xFF only for 0
}

}  // namespace

KeyPair keygen_internal(std::span<const std::uint8_t, kSeedSize> d,
                        std::span<const std::uint8_t, kSeedSize> z) {
  // (rho, sigma) = G(d | k)
  Wiped<std::array<std::uint8_t, 64>> expanded;
  const std::uint8_t k = kK;
  sha3_512({d, std::span<const std::uint8_t>(&k, 1)}, expanded.value);
  const std::span<const std::uint8_t, 32> rho(expanded.value.data(), 32);
  const std::span<const std::uint8_t, 32> sigma(expanded.value.data() + 32, 32);

  Matrix matrix;
  expand_matrix(rho, matrix);
  Wiped<PolyVec> s;
  Wiped<PolyVec> e;
  std::uint8_t counter = 0;
  for (auto& poly : s.value) sample_noise(sigma, counter, poly);
  for (auto& poly : e.value) sample_noise(sigma, counter, poly);
  for (auto& poly : s.value) ntt(poly);
  for (auto& poly : e.value) ntt(poly);

  // t̂ = Â ∘ ŝ + ê
  PolyVec t;
  for (std::size_t i = 0; i < kK; ++i) {
    inner_product({&matrix[i][0], &matrix[i][1], &matrix[i][2]}, s.value, t[i]);
    for (std::size_t n = 0; n < kN; ++n) {
      t[i][n] = add(t[i][n], e.value[i][n]);
    }
  }

  KeyPair pair;
  pair.encapsulation_key.resize(kEncapsulationKeySize);
  encode_vector(t, pair.encapsulation_key.data());
  std::copy(rho.begin(), rho.end(), pair.encapsulation_key.begin() + kVectorBytes);

  // dk = dk_PKE | ek | H(ek) | z
  pair.decapsulation_key = SecretBytes(kDecapsulationKeySize);
  std::uint8_t* dk = pair.decapsulation_key.data();
  encode_vector(s.value, dk);
  std::copy(pair.encapsulation_key.begin(), pair.encapsulation_key.end(), dk + kVectorBytes);
  sha3_256({pair.encapsulation_key}, std::span<std::uint8_t, 32>(dk + kHashOffset, 32));
  std::copy(z.begin(), z.end(), dk + kZOffset);
  return pair;
}

std::optional<Encapsulation> encaps_internal(std::span<const std::uint8_t> encapsulation_key,
                                             std::span<const std::uint8_t, kSeedSize> m) {
  // Type check, then modulus check: every 12-bit value of the vector must be below q, which
  // is what ByteEncode_12(ByteDecode_12(ek)) == ek asks.
  if (encapsulation_key.size() != kEncapsulationKeySize) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < kVectorBytes; i += 3) {
    const std::uint32_t b0 = encapsulation_key[i];
    const std::uint32_t b1 = encapsulation_key[i + 1];
    const std::uint32_t b2 = encapsulation_key[i + 2];
    if ((b0 | ((b1 & 0x0F) << 8)) >= kQ || ((b1 >> 4) | (b2 << 4)) >= kQ) {
      return std::nullopt;
    }
  }
  const auto ek = encapsulation_key.first<kEncapsulationKeySize>();

  // (K, r) = G(m | H(ek))
  Bytes32 ek_hash{};
  sha3_256({ek}, ek_hash);
  Wiped<std::array<std::uint8_t, 64>> expanded;
  sha3_512({m, ek_hash}, expanded.value);

  Encapsulation result;
  result.shared_secret = SecretBytes(std::span<const std::uint8_t>(expanded.value.data(), 32));
  result.ciphertext.resize(kCiphertextSize);
  pke_encrypt(ek, m, std::span<const std::uint8_t, 32>(expanded.value.data() + 32, 32),
              std::span<std::uint8_t, kCiphertextSize>(result.ciphertext));
  return result;
}

std::optional<DecapsulationKey> DecapsulationKey::from_bytes(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != kDecapsulationKeySize) {
    return std::nullopt;
  }
  return DecapsulationKey(SecretBytes(bytes));
}

SecretBytes decaps(const DecapsulationKey& key,
                   std::span<const std::uint8_t, kCiphertextSize> ciphertext) {
  const auto dk = key.bytes();
  const auto dk_pke = dk.subspan<0, kVectorBytes>();
  const auto ek = dk.subspan<kVectorBytes, kEncapsulationKeySize>();
  const auto ek_hash = dk.subspan<kHashOffset, 32>();
  const auto z = dk.subspan<kZOffset, 32>();

  Wiped<Bytes32> message;
  pke_decrypt(dk_pke, ciphertext, message.value);

  // (K', r') = G(m' | h); K̄ = J(z | c)
  Wiped<std::array<std::uint8_t, 64>> expanded;
  sha3_512({message.value, ek_hash}, expanded.value);
  Wiped<Bytes32> rejection_key;
  shake256({z, ciphertext}, rejection_key.value);

  // Re-encrypt and compare; the key is chosen by mask, not by branch.
  Wiped<std::array<std::uint8_t, kCiphertextSize>> reencrypted;
  pke_encrypt(ek, message.value, std::span<const std::uint8_t, 32>(expanded.value.data() + 32, 32),
              reencrypted.value);
  const std::uint8_t keep = equal_mask(ciphertext, reencrypted.value);

  SecretBytes shared(kSharedSecretSize);
  for (std::size_t i = 0; i < kSharedSecretSize; ++i) {
    shared.data()[i] = static_cast<std::uint8_t>(
        rejection_key.value[i] ^ (keep & (expanded.value[i] ^ rejection_key.value[i])));
  }
  return shared;
}

}  // namespace quelt::mlkem
