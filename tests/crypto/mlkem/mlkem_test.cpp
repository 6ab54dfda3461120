/*
 * Tests ML-KEM-768 from the outside in. Wycheproof vectors and a long accumulated run pin key
 * generation, encapsulation and decapsulation to known answers, and further tests cover altered
 * ciphertexts, reused parsed keys and refused key encodings. The second half checks the arithmetic
 * underneath, comparing reduction, compression, transforms, sampling and encoding with plain
 * reference calculations or with each other. Randomness is passed in as arguments or drawn from
 * fixed seeds, so runs can be repeated.
 */
#include "crypto/mlkem/mlkem.hpp"

#include <random>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "crypto/mlkem/mlkem_internal.hpp"
#include "support/wycheproof.hpp"

namespace quelt::mlkem {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::describe;
using testing::from_hex;
using testing::to_hex;

// A SHAKE128 instance kept open for absorbing, independent of the module's own hashing.
class Shake128 {
 public:
  // A constructor cannot use the fatal ASSERT macros, which return from the function, so a failure
  // is recorded with EXPECT.
  Shake128() : context_(EVP_MD_CTX_new()) {
    EXPECT_EQ(EVP_DigestInit_ex2(context_, EVP_shake128(), nullptr), 1);
  }
  ~Shake128() { EVP_MD_CTX_free(context_); }
  // The destructor frees the raw context, so a copy would free it a second time.
  Shake128(const Shake128&) = delete;
  Shake128& operator=(const Shake128&) = delete;

  // May be called repeatedly; the pieces hash as one concatenated input. It must come before
  // squeeze.
  void absorb(std::span<const std::uint8_t> bytes) {
    EXPECT_EQ(EVP_DigestUpdate(context_, bytes.data(), bytes.size()), 1);
  }
  // Finalises the context, so an instance is squeezed once and callers ask for the whole output in
  // one call.
  Bytes squeeze(std::size_t size) {
    Bytes out(size);
    EXPECT_EQ(EVP_DigestFinalXOF(context_, out.data(), out.size()), 1);
    return out;
  }

 private:
  EVP_MD_CTX* context_;
};

// Turns a span of runtime length into one of fixed length by viewing its first N bytes. It checks
// no length and copies nothing: the caller must supply at least N bytes and keep them alive.
template <std::size_t N>
std::span<const std::uint8_t, N> fixed(std::span<const std::uint8_t> bytes) {
  return std::span<const std::uint8_t, N>(bytes.data(), N);
}

TEST(MlKem768, KeyGenerationPassesWycheproof) {
  QUELT_LOAD_WYCHEPROOF_OR_SKIP(suite, "mlkem_768_keygen_seed_test.json");
  int checked = 0;
  for (const auto& group : suite.at("testGroups")) {
    for (const auto& test : group.at("tests")) {
      const auto seed = from_hex(test.at("seed"));  // d | z
      // The length is confirmed first, because the two halves are then cut out as fixed 32-byte
      // views.
      ASSERT_EQ(seed.size(), 64u);
      const auto pair = keygen_internal(fixed<32>(std::span(seed).first(32)),
                                        fixed<32>(std::span(seed).subspan(32)));
      EXPECT_EQ(to_hex(pair.encapsulation_key), test.at("ek").get<std::string>()) << describe(test);
      EXPECT_EQ(to_hex(pair.decapsulation_key.bytes()), test.at("dk").get<std::string>())
          << describe(test);
      ++checked;
    }
  }
  // Guards against a vector file that loads but holds fewer cases, which would otherwise pass with
  // little or nothing tested.
  EXPECT_EQ(checked, 100);
}

TEST(MlKem768, EncapsulationPassesWycheproofIncludingKeyChecks) {
  QUELT_LOAD_WYCHEPROOF_OR_SKIP(suite, "mlkem_768_encaps_test.json");
  int valid = 0;
  int refused = 0;
  for (const auto& group : suite.at("testGroups")) {
    for (const auto& test : group.at("tests")) {
      const auto ek = from_hex(test.at("ek"));
      const auto m = from_hex(test.at("m"));
      // Takes the key as raw bytes of any length and returns an empty result when the key is
      // refused, so the same call serves both kinds of vector.
      const auto result = encaps_internal(ek, fixed<32>(m));
      if (test.at("result") == "valid") {
        ASSERT_TRUE(result.has_value()) << describe(test);
        EXPECT_EQ(to_hex(result->ciphertext), test.at("c").get<std::string>()) << describe(test);
        EXPECT_EQ(to_hex(result->shared_secret.bytes()), test.at("K").get<std::string>())
            << describe(test);
        ++valid;
      } else {
        // Wrong lengths and coefficients not reduced modulo q.
        EXPECT_FALSE(result.has_value()) << describe(test);
        ++refused;
      }
    }
  }
  // Both branches must have run; otherwise the test could pass without seeing an accepted or a
  // refused key.
  EXPECT_GT(valid, 0);
  EXPECT_GT(refused, 0);
}

// 10,000 rounds of key generation, encapsulation and decapsulation (of the real ciphertext
// and of a random one) with inputs from one SHAKE128 stream, all outputs absorbed into a
// second SHAKE128 whose first 32 bytes are a published value.
TEST(MlKem768, AccumulatedTenThousandRoundsMatchThePublishedDigest) {
  constexpr std::size_t kRounds = 10'000;
  // One round takes d, z, m and a random ciphertext in that order: 96 + 1088 = 1184 bytes, so the
  // whole stream is 11,840,000 bytes. It is drawn at once because the source can be squeezed only
  // once.
  constexpr std::size_t kPerRound = 32 + 32 + 32 + kCiphertextSize;
  Shake128 source;
  const Bytes stream = source.squeeze(kRounds * kPerRound);
  // The start of SHAKE128 over empty input. Checking it first separates a wrong input stream from
  // a wrong ML-KEM result.
  ASSERT_EQ(to_hex(std::span(stream).first(16)), "7f9c2ba4e88f827d616045507605853e");

  Shake128 sink;
  for (std::size_t round = 0; round < kRounds; ++round) {
    const auto inputs = std::span<const std::uint8_t>(stream).subspan(round * kPerRound, kPerRound);
    const auto d = fixed<32>(inputs.subspan(0, 32));
    const auto z = fixed<32>(inputs.subspan(32, 32));
    const auto m = fixed<32>(inputs.subspan(64, 32));
    const auto random_ciphertext = fixed<kCiphertextSize>(inputs.subspan(96, kCiphertextSize));

    const auto pair = keygen_internal(d, z);
    // The order of absorption is part of the final digest: encapsulation key, decapsulation key,
    // ciphertext, shared secret, then the secret from the random ciphertext.
    sink.absorb(pair.encapsulation_key);
    sink.absorb(pair.decapsulation_key.bytes());

    const auto encapsulated = encaps_internal(pair.encapsulation_key, m);
    ASSERT_TRUE(encapsulated.has_value()) << round;
    sink.absorb(encapsulated->ciphertext);
    sink.absorb(encapsulated->shared_secret.bytes());

    // Decapsulation uses a key rebuilt from its bytes, so serialising and parsing are exercised in
    // each round too.
    const auto key = DecapsulationKey::from_bytes(pair.decapsulation_key.bytes());
    ASSERT_TRUE(key.has_value());
    const auto decapsulated = decaps(*key, fixed<kCiphertextSize>(encapsulated->ciphertext));
    ASSERT_TRUE(decapsulated == encapsulated->shared_secret) << "round " << round;

    // A ciphertext that does not match still yields a secret, not an error, so the implicit
    // rejection path also feeds the digest.
    sink.absorb(decaps(*key, random_ciphertext).bytes());
  }
  EXPECT_EQ(to_hex(sink.squeeze(32)),
            "f959d18d3d1180121433bf0e05f11e7908cf9d03edc150b2b07cb90bef5bc1c1");
}

TEST(MlKem768, AlteredCiphertextGivesTheImplicitRejectionKey) {
  std::array<std::uint8_t, 32> d{}, z{}, m{};
  d.fill(1);
  z.fill(2);
  m.fill(3);
  // The seeds have different fill bytes, so a mix-up of d, z and m would change the results.
  const auto pair = keygen_internal(d, z);
  const auto key = DecapsulationKey::from_bytes(pair.decapsulation_key.bytes());
  ASSERT_TRUE(key.has_value());
  auto encapsulated = encaps_internal(pair.encapsulation_key, m);
  ASSERT_TRUE(encapsulated.has_value());

  Bytes altered = encapsulated->ciphertext;
  // Flips one bit at the very end, which shows that the comparison with the re-encrypted
  // ciphertext reaches the last byte.
  altered[kCiphertextSize - 1] ^= 0x80;
  // J(z | c): SHAKE256 over z and the ciphertext, 32 bytes.
  Bytes expected(32);
  Bytes input(z.begin(), z.end());
  input.insert(input.end(), altered.begin(), altered.end());
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  ASSERT_EQ(EVP_DigestInit_ex2(context, EVP_shake256(), nullptr), 1);
  ASSERT_EQ(EVP_DigestUpdate(context, input.data(), input.size()), 1);
  ASSERT_EQ(EVP_DigestFinalXOF(context, expected.data(), expected.size()), 1);
  EVP_MD_CTX_free(context);

  const auto rejected = decaps(*key, fixed<kCiphertextSize>(altered));
  // decaps reports no failure here. The caller gets a secret that depends on z and the altered
  // bytes, and it differs from the one the sender holds.
  EXPECT_TRUE(rejected.equals(expected));
  EXPECT_FALSE(rejected == encapsulated->shared_secret);
}

// Keys parsed once serve many operations: the same results as the one-shot forms, for every
// call, after a move too, and with two keys alive side by side.
TEST(MlKem768, ParsedKeysServeRepeatedUse) {
  std::array<std::uint8_t, 32> d{}, z{}, m{};
  d.fill(7);
  z.fill(8);
  const auto pair = keygen_internal(d, z);
  // Swapping the two seeds gives a second, unrelated key pair without further constants.
  const auto other = keygen_internal(z, d);
  auto parsed = EncapsulationKey::from_bytes(pair.encapsulation_key);
  auto key = DecapsulationKey::from_bytes(pair.decapsulation_key.bytes());
  const auto other_key = DecapsulationKey::from_bytes(other.decapsulation_key.bytes());
  ASSERT_TRUE(parsed && key && other_key);
  // From here on the test uses the moved-to objects, so a move that left cached state behind would
  // surface in the loop.
  const EncapsulationKey moved_parsed = std::move(*parsed);
  const DecapsulationKey moved_key = std::move(*key);
  // The size is compared first, so std::equal cannot read past the end of the second range.
  EXPECT_TRUE(moved_key.bytes().size() == kDecapsulationKeySize &&
              std::equal(moved_key.bytes().begin(), moved_key.bytes().end(),
                         pair.decapsulation_key.bytes().begin()));
  for (std::uint8_t round = 0; round < 20; ++round) {
    m.fill(round);
    const auto once = encaps_internal(pair.encapsulation_key, m);
    const auto repeated = encaps_internal(moved_parsed, m);
    ASSERT_TRUE(once.has_value());
    EXPECT_EQ(repeated.ciphertext, once->ciphertext);
    EXPECT_TRUE(repeated.shared_secret == once->shared_secret);
    const auto c = fixed<kCiphertextSize>(repeated.ciphertext);
    EXPECT_TRUE(decaps(moved_key, c) == once->shared_secret);
    // The wrong key does not fail either; it gives some other secret.
    EXPECT_FALSE(decaps(*other_key, c) == once->shared_secret);
  }
}

TEST(MlKem768, EncapsulationKeysAreCheckedWhenParsed) {
  const auto pair = keygen_internal(std::array<std::uint8_t, 32>{}, std::array<std::uint8_t, 32>{});
  EXPECT_TRUE(EncapsulationKey::from_bytes(pair.encapsulation_key).has_value());
  // A valid key has 1184 bytes: three polynomials of 384 bytes and a 32-byte seed. One byte less
  // and one byte more are both refused.
  EXPECT_FALSE(EncapsulationKey::from_bytes(std::span(pair.encapsulation_key).first(1183)));
  Bytes longer = pair.encapsulation_key;
  longer.push_back(0);
  EXPECT_FALSE(EncapsulationKey::from_bytes(longer));
  Bytes unreduced = pair.encapsulation_key;
  unreduced[0] = 0xFF;  // the first coefficient becomes 0x?FF with its high nibble from byte 1
  // Sets the low nibble of byte 1, the top four bits of the first coefficient, which becomes 0xFFF
  // = 4095 and so is not below q = 3329. The high nibble belongs to the second coefficient and is
  // kept.
  unreduced[1] = static_cast<std::uint8_t>(unreduced[1] | 0x0F);
  EXPECT_FALSE(EncapsulationKey::from_bytes(unreduced));
}

TEST(MlKem768, DecapsulationKeysMustHaveTheirLength) {
  EXPECT_FALSE(DecapsulationKey::from_bytes(Bytes(2399)).has_value());
  EXPECT_FALSE(DecapsulationKey::from_bytes(Bytes(2401)).has_value());
  EXPECT_TRUE(DecapsulationKey::from_bytes(Bytes(2400)).has_value());
}

// --- Building blocks ----------------------------------------------------------------------

namespace detail_test {

using namespace detail;

TEST(MlKemField, BarrettReductionIsExact) {
  // Covers the range up to 2^26 = 67,108,864 without gaps. The largest product of two reduced
  // coefficients is 3328 * 3328 = 11,075,584, so sums of six such products still lie inside it.
  for (std::uint32_t a = 0; a < (1u << 26); ++a) {
    ASSERT_EQ(reduce(a), a % kQ) << a;
  }
  // The top 100,000 values of the 32-bit range, where an overflow inside the reduction would show.
  // Counting down keeps the counter from wrapping.
  for (std::uint32_t a = 0xFFFFFFFFu; a > 0xFFFFFFFFu - 100000; --a) {
    ASSERT_EQ(reduce(a), a % kQ) << a;
  }
}

TEST(MlKemField, CompressionRoundsHalfUpAsDefined) {
  for (const int d : {1, 4, 10, 11}) {
    for (std::uint32_t x = 0; x < kQ; ++x) {
      // round(2^d x / q) with halves rounded up, then modulo 2^d.
      const std::uint64_t numerator = std::uint64_t{x} << d;
      // Integer-only rounding, so no floating point can blur the halves. For d = 1, x = 832 has
      // remainder 1664, doubled 3328, and stays 0; x = 833 gives 3332 and rounds up to 1. From x =
      // 2497 the result is 2, which the modulo turns back into 0.
      std::uint64_t rounded = numerator / kQ;
      if (2 * (numerator % kQ) >= kQ) ++rounded;
      ASSERT_EQ(compress(static_cast<std::uint16_t>(x), d), rounded % (1u << d))
          << "d " << d << " x " << x;
    }
    for (std::uint32_t y = 0; y < (1u << d); ++y) {
      const std::uint64_t numerator = std::uint64_t{y} * kQ;
      // The same rule with a power of two as divisor. For d = 1 and y = 1, 3329 >> 1 is 1664 with
      // remainder 1, exactly a half, so the result is 1665.
      std::uint64_t rounded = numerator >> d;
      if (2 * (numerator % (1u << d)) >= (1u << d)) ++rounded;
      ASSERT_EQ(decompress(static_cast<std::uint16_t>(y), d), rounded) << "d " << d << " y " << y;
    }
  }
}

// Coefficients are drawn from 0 to q - 1, so the polynomial is already reduced as the transforms
// expect.
Poly random_poly(std::mt19937& generator) {
  std::uniform_int_distribution<std::uint32_t> coefficient(0, kQ - 1);
  Poly f{};
  for (auto& c : f) c = static_cast<std::uint16_t>(coefficient(generator));
  return f;
}

TEST(MlKemPoly, TransformsInvertAndMultiplyInTheRing) {
  std::mt19937 generator(203);
  for (int round = 0; round < 6; ++round) {
    Poly f = random_poly(generator);
    Poly g = random_poly(generator);
    if (round == 5) {  // the largest coefficients everywhere: the widest intermediate values
      f.fill(static_cast<std::uint16_t>(kQ - 1));
      g.fill(static_cast<std::uint16_t>(kQ - 1));
    }

    Poly transformed = f;
    ntt(transformed);
    inverse_ntt(transformed);
    // Exact equality means that the inverse leaves neither a scaling factor nor an unreduced
    // coefficient behind.
    EXPECT_EQ(transformed, f);

    // f g modulo X^256 + 1 by the schoolbook method.
    std::array<std::int64_t, kN> expected{};
    for (std::size_t i = 0; i < kN; ++i) {
      for (std::size_t j = 0; j < kN; ++j) {
        // Needs 64 bits: 256 products of 3328 * 3328 add up to 2,835,349,504, more than a signed
        // 32-bit integer holds.
        const std::int64_t product = std::int64_t{f[i]} * g[j];
        if (i + j < kN) {
          expected[i + j] += product;
        } else {
          // X^256 equals -1 in this ring, so terms beyond the top wrap round with a changed sign:
          // i = 200 and j = 100 subtract from coefficient 44.
          expected[i + j - kN] -= product;
        }
      }
    }
    Poly f_hat = f, g_hat = g, h{};
    ntt(f_hat);
    ntt(g_hat);
    multiply_ntts(f_hat, g_hat, h);
    inverse_ntt(h);
    for (std::size_t i = 0; i < kN; ++i) {
      // The remainder of a negative number is negative in C++, so q is added before the second
      // modulo: -1 becomes 3328.
      const std::int64_t want = ((expected[i] % kQ) + kQ) % kQ;
      ASSERT_EQ(h[i], want) << "coefficient " << i;
    }
  }
}

TEST(MlKemPoly, SamplingReadsOnWhenTheFirstSqueezeRunsOut) {
  std::array<std::uint8_t, 34> seed{};
  for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(i * 11);
  Poly reference{}, small_steps{}, tiny{};
  sample_ntt(seed, reference);
  // The third argument must not change the result. 168 bytes, one SHAKE128 block, hold 56 groups
  // of three bytes and so at most 112 candidates, too few for 256 coefficients. A value of 1 does
  // not even fill one group.
  sample_ntt(seed, small_steps, 168);
  sample_ntt(seed, tiny, 1);
  EXPECT_EQ(small_steps, reference);
  EXPECT_EQ(tiny, reference);
  for (const auto c : reference) ASSERT_LT(c, kQ);
}

TEST(MlKemPoly, EncodingRoundTripsAndDecodingTwelveBitsReduces) {
  std::mt19937 generator(1);
  const Poly f = random_poly(generator);
  for (const int d : {1, 4, 10, 12}) {
    Poly narrowed = f;
    // For the narrow widths the coefficients are cut to d bits first, since higher bits could not
    // survive the trip. At 12 bits they already fit, being below q.
    for (auto& c : narrowed) c = static_cast<std::uint16_t>(d == 12 ? c : c % (1u << d));
    // 256 coefficients of d bits take 32 * d bytes, for example 320 bytes at d = 10.
    std::vector<std::uint8_t> bytes(32 * static_cast<std::size_t>(d));
    byte_encode(narrowed, d, bytes.data());
    Poly decoded{};
    byte_decode(bytes.data(), d, decoded);
    EXPECT_EQ(decoded, narrowed) << "d " << d;
  }
  const std::array<std::uint8_t, 384> all_ones = [] {
    std::array<std::uint8_t, 384> bytes{};
    bytes.fill(0xFF);
    return bytes;
  }();
  Poly decoded{};
  byte_decode(all_ones.data(), 12, decoded);
  // Each 12-bit group of ones is 4095, and one subtraction of 3329 leaves 766. Decoding therefore
  // reduces such values and does not reject them.
  for (const auto c : decoded) ASSERT_EQ(c, 4095 - kQ);
}

}  // namespace detail_test
}  // namespace
}  // namespace quelt::mlkem
