/*
 * Generates key pairs, encapsulates and decapsulates by combining the polynomial and hash
 * primitives of the detail namespace. Keys are parsed once into objects that hold decoded vectors
 * and the expanded matrix, and the operations then read those. Encapsulation derives the shared
 * secret and the encryption randomness from one hash; decapsulation decrypts, derives both again
 * and encrypts a second time to compare. Both therefore run the same pke_encrypt, and a change
 * there must keep its output identical for equal inputs. Values with a hat are in the NTT domain,
 * where products are taken.
 */
#include "crypto/mlkem/mlkem.hpp"

#include <algorithm>

#include "crypto/mlkem/mlkem_internal.hpp"

namespace quelt::mlkem {

using Bytes32 = std::array<std::uint8_t, 32>;
using Matrix = std::array<detail::PolyVec, detail::kK>;  // matrix[i][j], row i, column j

// Public values: nothing is wiped.
struct EncapsulationKey::Parsed {
  std::array<std::uint8_t, kEncapsulationKeySize> bytes;
  detail::PolyVec t;  // t̂, decoded
  Matrix matrix;      // Â, expanded from rho
  Bytes32 hash;       // H(ek)
};

// Not copyable, so the secret vector has one home, which the destructor wipes. The key owns it
// through a pointer, so moving a key leaves the coefficients where they are.
struct DecapsulationKey::Expanded {
  detail::PolyVec s;  // ŝ, decoded
  Expanded() = default;
  Expanded(const Expanded&) = delete;
  Expanded& operator=(const Expanded&) = delete;
  ~Expanded() { secure_wipe(&s, sizeof(s)); }
};

namespace {

using namespace detail;

constexpr std::size_t kVectorBytes = kK * kPolyBytes;                      // 1152
constexpr std::size_t kU = kK * 32 * kDu;                                  // 960: c1
constexpr std::size_t kHashOffset = kVectorBytes + kEncapsulationKeySize;  // H(ek) inside dk
constexpr std::size_t kZOffset = kHashOffset + 32;                         // z inside dk

// The layouts must fill their sizes exactly: 1152 + 32 = 1184 for the encapsulation key, 2368 + 32
// = 2400 for the decapsulation key and 960 + 128 = 1088 for the ciphertext.
static_assert(kVectorBytes + 32 == kEncapsulationKeySize);
static_assert(kZOffset + 32 == kDecapsulationKeySize);
static_assert(kU + 32 * kDv == kCiphertextSize);

// Â[i][j] = SampleNTT(rho | j | i).
void expand_matrix(std::span<const std::uint8_t, 32> rho, Matrix& matrix) {
  std::array<std::uint8_t, 34> seed{};
  std::copy(rho.begin(), rho.end(), seed.begin());
  for (std::size_t i = 0; i < kK; ++i) {
    for (std::size_t j = 0; j < kK; ++j) {
      // The column comes before the row. Swapping the two would yield the transposed matrix, and
      // keys and ciphertexts would no longer agree with other implementations.
      seed[32] = static_cast<std::uint8_t>(j);
      seed[33] = static_cast<std::uint8_t>(i);
      sample_ntt(seed, matrix[i][j]);
    }
  }
}

// SamplePolyCBD_2(PRF_2(seed, counter)); the counter goes up by one.
void sample_noise(std::span<const std::uint8_t, 32> seed, std::uint8_t& counter, Poly& out) {
  // 256 coefficients take 4 random bits each, which makes 128 bytes.
  Wiped<std::array<std::uint8_t, 128>> prf;
  // The counter byte is what makes polynomials drawn from one seed differ, so the order of calls
  // is part of the algorithm.
  const std::uint8_t n = counter++;
  shake256({seed, std::span<const std::uint8_t>(&n, 1)}, prf.value);
  sample_cbd2(prf.value, out);
}

// out = sum over j of a[j] x b[j] in the NTT domain.
void inner_product(const std::array<const Poly*, kK>& a, const PolyVec& b, Poly& out) {
  // The products are summed unreduced and reduced once at the end. Taking `a` as pointers lets
  // callers pass a matrix row or a column without copying it.
  Wiped<Accumulator> acc;
  for (std::size_t j = 0; j < kK; ++j) {
    multiply_ntts_accumulate(*a[j], b[j], acc.value);
  }
  reduce_accumulator(acc.value, out);
}

// Writes 1152 bytes, 384 for each polynomial; `out` must have room for them.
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

// K-PKE.Encrypt(ek_PKE, m, r) into `ciphertext`, with the key's vector decoded and its
// matrix expanded beforehand.
void pke_encrypt(const EncapsulationKey::Parsed& ek, std::span<const std::uint8_t, 32> message,
                 std::span<const std::uint8_t, 32> r,
                 std::span<std::uint8_t, kCiphertextSize> ciphertext) {
  const PolyVec& t = ek.t;
  const Matrix& matrix = ek.matrix;
  Wiped<PolyVec> y;
  Wiped<PolyVec> e1;
  Wiped<Poly> e2;
  std::uint8_t counter = 0;
  // Counters 0 to 2 go to y, 3 to 5 to e1 and 6 to e2. Only y is transformed, since the two error
  // terms are added after the inverse transform.
  for (auto& poly : y.value) sample_noise(r, counter, poly);
  for (auto& poly : e1.value) sample_noise(r, counter, poly);
  sample_noise(r, counter, e2.value);
  for (auto& poly : y.value) ntt(poly);

  // u = NTT^-1(Â^T ∘ ŷ) + e1
  Wiped<PolyVec> u;
  for (std::size_t i = 0; i < kK; ++i) {
    // Takes column i of the matrix, which is row i of its transpose; key generation takes rows.
    // Decryption depends on this pairing to cancel the large terms.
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
    // Message bits are read from the lowest bit of each byte upwards. A 0 stays 0 and a 1 becomes
    // 1665, about q / 2, as far from 0 as possible so that the noise can be rounded away.
    const auto bit = static_cast<std::uint16_t>((message[n / 8] >> (n % 8)) & 1);
    v.value[n] = add(add(v.value[n], e2.value[n]), decompress(bit, 1));
  }

  Wiped<Poly> compressed;
  for (std::size_t i = 0; i < kK; ++i) {
    for (std::size_t n = 0; n < kN; ++n) {
      // Each of the three polynomials of u shrinks to 320 bytes, and v follows at offset 960 with
      // 128 bytes. The rounding loses low bits, which decryption tolerates as further noise.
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
void pke_decrypt(const PolyVec& s_hat, std::span<const std::uint8_t, kCiphertextSize> ciphertext,
                 std::span<std::uint8_t, 32> message) {
  // u and v come from the ciphertext alone and are left unwiped; w depends on the secret vector
  // and is wiped.
  PolyVec u;
  for (std::size_t i = 0; i < kK; ++i) {
    byte_decode(ciphertext.data() + i * 32 * kDu, kDu, u[i]);
    for (auto& coefficient : u[i]) coefficient = decompress(coefficient, kDu);
    ntt(u[i]);
  }
  Poly v;
  byte_decode(ciphertext.data() + kU, kDv, v);
  for (auto& coefficient : v) coefficient = decompress(coefficient, kDv);

  Wiped<Poly> w;
  inner_product({&s_hat[0], &s_hat[1], &s_hat[2]}, u, w.value);
  inverse_ntt(w.value);

  // The bits are ORed in below, so the buffer must start at zero.
  std::fill(message.begin(), message.end(), std::uint8_t{0});
  for (std::size_t n = 0; n < kN; ++n) {
    // The difference lies near 0 or near 1665 plus noise. Compressing to one bit gives 1 for 833
    // to 2496 and 0 for the rest.
    const std::uint16_t bit = compress(sub(v[n], w.value[n]), 1);
    message[n / 8] = static_cast<std::uint8_t>(message[n / 8] | (bit << (n % 8)));
  }
}

// All ones when the two runs are equal, else zero; no branch on their contents.
std::uint8_t equal_mask(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  // Gathers the differences of all bytes without stopping early. The length comes from `a`, so `b`
  // must be at least as long.
  std::uint32_t difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    difference |= static_cast<std::uint32_t>(a[i] ^ b[i]);
  }
  // Keep the optimiser from turning the select below into a branch.
  __asm__("" : "+r"(difference));
  // The difference is at most 255. Zero minus one wraps to 0xFFFFFFFF, whose second byte is 0xFF;
  // 1 to 255 become 0 to 254, and the shift leaves 0.
  return static_cast<std::uint8_t>(((difference - 1) >> 8) & 0xFF);  // 0xFF only for 0
}

}  // namespace

KeyPair keygen_internal(std::span<const std::uint8_t, kSeedSize> d,
                        std::span<const std::uint8_t, kSeedSize> z) {
  // (rho, sigma) = G(d | k)
  Wiped<std::array<std::uint8_t, 64>> expanded;
  // Hashing k along with the seed ties the result to this parameter set.
  const std::uint8_t k = kK;
  sha3_512({d, std::span<const std::uint8_t>(&k, 1)}, expanded.value);
  // Both are views into `expanded`. The first half is published in the encapsulation key, while
  // the second seeds the secret noise and must not leave this function.
  const std::span<const std::uint8_t, 32> rho(expanded.value.data(), 32);
  const std::span<const std::uint8_t, 32> sigma(expanded.value.data() + 32, 32);

  Matrix matrix;
  expand_matrix(rho, matrix);
  Wiped<PolyVec> s;
  Wiped<PolyVec> e;
  std::uint8_t counter = 0;
  for (auto& poly : s.value) sample_noise(sigma, counter, poly);
  for (auto& poly : e.value) sample_noise(sigma, counter, poly);
  // Both vectors are transformed because t is computed and stored in the NTT domain, with no
  // inverse transform.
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
  // rho travels in place of the matrix; whoever parses the key expands the same matrix from it.
  std::copy(rho.begin(), rho.end(), pair.encapsulation_key.begin() + kVectorBytes);

  // dk = dk_PKE | ek | H(ek) | z
  pair.decapsulation_key = SecretBytes(kDecapsulationKeySize);
  std::uint8_t* dk = pair.decapsulation_key.data();
  // The secret vector is stored already transformed, so decapsulation decodes it and multiplies at
  // once.
  encode_vector(s.value, dk);
  std::copy(pair.encapsulation_key.begin(), pair.encapsulation_key.end(), dk + kVectorBytes);
  // The hash covers the finished encapsulation key, so this has to follow both writes to it. It
  // lands at offset 2336, and z at 2368.
  sha3_256({pair.encapsulation_key}, std::span<std::uint8_t, 32>(dk + kHashOffset, 32));
  std::copy(z.begin(), z.end(), dk + kZOffset);
  return pair;
}

namespace {

// Decodes the vector and expands the matrix; no input check.
std::unique_ptr<EncapsulationKey::Parsed> parse_encapsulation_key(
    std::span<const std::uint8_t, kEncapsulationKeySize> ek) {
  auto parsed = std::make_unique<EncapsulationKey::Parsed>();
  std::copy(ek.begin(), ek.end(), parsed->bytes.begin());
  decode_vector(ek.data(), parsed->t);
  expand_matrix(ek.subspan<kVectorBytes, 32>(), parsed->matrix);
  sha3_256({ek}, parsed->hash);
  return parsed;
}

}  // namespace

// The moves and the destructor are defined here because unique_ptr needs the complete Parsed to
// delete it. A moved-from key holds a null pointer, so parsed() must not be called on it.
EncapsulationKey::EncapsulationKey(std::unique_ptr<Parsed> parsed) : parsed_(std::move(parsed)) {}
EncapsulationKey::EncapsulationKey(EncapsulationKey&&) noexcept = default;
EncapsulationKey& EncapsulationKey::operator=(EncapsulationKey&&) noexcept = default;
EncapsulationKey::~EncapsulationKey() = default;

std::optional<EncapsulationKey> EncapsulationKey::from_bytes(std::span<const std::uint8_t> bytes) {
  // Type check, then modulus check: every 12-bit value of the vector must be below q, which
  // is what ByteEncode_12(ByteDecode_12(ek)) == ek asks.
  if (bytes.size() != kEncapsulationKeySize) {
    return std::nullopt;
  }
  // Three bytes hold two 12-bit values: 01 0D 00 gives 0xD01 = 3329 and is refused, while 00 0D 00
  // gives 3328 and passes. This has to precede parsing, because decoding reduces modulo q and
  // would hide a value that is too large.
  for (std::size_t i = 0; i < kVectorBytes; i += 3) {
    const std::uint32_t b0 = bytes[i];
    const std::uint32_t b1 = bytes[i + 1];
    const std::uint32_t b2 = bytes[i + 2];
    if ((b0 | ((b1 & 0x0F) << 8)) >= kQ || ((b1 >> 4) | (b2 << 4)) >= kQ) {
      return std::nullopt;
    }
  }
  return EncapsulationKey(parse_encapsulation_key(bytes.first<kEncapsulationKeySize>()));
}

Encapsulation encaps_internal(const EncapsulationKey& key,
                              std::span<const std::uint8_t, kSeedSize> m) {
  // (K, r) = G(m | H(ek))
  Wiped<std::array<std::uint8_t, 64>> expanded;
  // Including the key's hash binds the result to this recipient. The first 32 bytes become the
  // shared secret, the last 32 the encryption randomness, so the same m and key repeat both secret
  // and ciphertext.
  sha3_512({m, key.parsed().hash}, expanded.value);

  Encapsulation result;
  result.shared_secret = SecretBytes(std::span<const std::uint8_t>(expanded.value.data(), 32));
  result.ciphertext.resize(kCiphertextSize);
  pke_encrypt(key.parsed(), m, std::span<const std::uint8_t, 32>(expanded.value.data() + 32, 32),
              std::span<std::uint8_t, kCiphertextSize>(result.ciphertext));
  return result;
}

std::optional<Encapsulation> encaps_internal(std::span<const std::uint8_t> encapsulation_key,
                                             std::span<const std::uint8_t, kSeedSize> m) {
  auto key = EncapsulationKey::from_bytes(encapsulation_key);
  if (!key) {
    return std::nullopt;
  }
  return encaps_internal(*key, m);
}

DecapsulationKey::DecapsulationKey(SecretBytes bytes, std::unique_ptr<Expanded> expanded,
                                   EncapsulationKey public_part)
    : bytes_(std::move(bytes)),
      expanded_(std::move(expanded)),
      public_part_(std::move(public_part)) {}
DecapsulationKey::DecapsulationKey(DecapsulationKey&&) noexcept = default;
DecapsulationKey& DecapsulationKey::operator=(DecapsulationKey&&) noexcept = default;
DecapsulationKey::~DecapsulationKey() = default;

std::optional<DecapsulationKey> DecapsulationKey::from_bytes(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != kDecapsulationKeySize) {
    return std::nullopt;
  }
  // Everything below is decoded from this copy, so the caller may release its bytes afterwards.
  // The length check above is what makes the fixed-size span valid.
  SecretBytes copy(bytes);
  const auto dk = std::span<const std::uint8_t, kDecapsulationKeySize>(copy.data(), copy.size());
  auto expanded = std::make_unique<Expanded>();
  decode_vector(dk.data(), expanded->s);
  EncapsulationKey public_part(
      parse_encapsulation_key(dk.subspan<kVectorBytes, kEncapsulationKeySize>()));
  return DecapsulationKey(std::move(copy), std::move(expanded), std::move(public_part));
}

SecretBytes decaps(const DecapsulationKey& key,
                   std::span<const std::uint8_t, kCiphertextSize> ciphertext) {
  // The spans taken from here point into the key, which must stay alive and unmoved during the
  // call.
  const auto dk = key.bytes();
  // h as stored in the key (not recomputed: decapsulation uses the stored value).
  const auto ek_hash = dk.subspan<kHashOffset, 32>();
  const auto z = dk.subspan<kZOffset, 32>();

  Wiped<Bytes32> message;
  pke_decrypt(key.expanded().s, ciphertext, message.value);

  // (K', r') = G(m' | h); K̄ = J(z | c)
  Wiped<std::array<std::uint8_t, 64>> expanded;
  sha3_512({message.value, ek_hash}, expanded.value);
  // Computed for every ciphertext, so a valid one takes no shorter path. It depends on z and the
  // ciphertext alone, so a rejected ciphertext gives the same secret each time.
  Wiped<Bytes32> rejection_key;
  shake256({z, ciphertext}, rejection_key.value);

  // Re-encrypt and compare; the key is chosen by mask, not by branch.
  Wiped<std::array<std::uint8_t, kCiphertextSize>> reencrypted;
  // Encrypting the recovered message with the derived randomness reproduces the ciphertext exactly
  // if the sender followed the same derivation; an altered ciphertext differs.
  pke_encrypt(key.encapsulation_key().parsed(), message.value,
              std::span<const std::uint8_t, 32>(expanded.value.data() + 32, 32), reencrypted.value);
  const std::uint8_t keep = equal_mask(ciphertext, reencrypted.value);

  SecretBytes shared(kSharedSecretSize);
  // With keep = 0xFF the rejection byte cancels out: 0x0F ^ (0xA5 ^ 0x0F) = 0xA5, the real secret
  // byte. With keep = 0 the rejection byte remains.
  for (std::size_t i = 0; i < kSharedSecretSize; ++i) {
    shared.data()[i] = static_cast<std::uint8_t>(
        rejection_key.value[i] ^ (keep & (expanded.value[i] ^ rejection_key.value[i])));
  }
  return shared;
}

}  // namespace quelt::mlkem
