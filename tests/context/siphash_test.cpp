/*
 * Compares the project's 128-bit SipHash with OpenSSL's implementation, for growing messages and
 * several keys. The helper packs the two key words into bytes, runs the MAC and unpacks the tag
 * into the same two-word result, so both sides can be compared directly.
 */
#include "context/asset_hash/siphash.hpp"

#include <array>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

namespace quelt::context {
namespace {

// OpenSSL's SipHash MAC as the independent reference: key bytes k0 (little-endian) then k1,
// 16-byte output as the two output words, little-endian.
SipHash128 openssl_siphash(unsigned c_rounds, unsigned d_rounds, std::uint64_t k0, std::uint64_t k1,
                           const std::string& message) {
  std::array<unsigned char, 16> key{};
  for (int i = 0; i < 8; ++i) {
    key[static_cast<std::size_t>(i)] = static_cast<unsigned char>(k0 >> (8 * i));
    key[static_cast<std::size_t>(8 + i)] = static_cast<unsigned char>(k1 >> (8 * i));
  }
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  unsigned size = 16;
  // The parameters hold pointers to size and the two round counts, so those variables must stay
  // alive until EVP_MAC_init has read them.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_SIZE, &size),
      OSSL_PARAM_construct_uint("c-rounds", &c_rounds),
      OSSL_PARAM_construct_uint("d-rounds", &d_rounds),
      OSSL_PARAM_construct_end(),
  };
  std::array<unsigned char, 16> out{};
  std::size_t written = 0;
  // The chain stops at the first failing call, which leaves ok false; the contexts are still freed
  // before the result is checked.
  const bool ok = EVP_MAC_init(ctx, key.data(), key.size(), params) == 1 &&
                  EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(message.data()),
                                 message.size()) == 1 &&
                  EVP_MAC_final(ctx, out.data(), &written, out.size()) == 1;
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
  EXPECT_TRUE(ok && written == 16);
  SipHash128 hash;
  for (int i = 0; i < 8; ++i) {
    // Bytes are ORed into place, which needs both words to start at zero. Byte 0 lands in bits 0
    // to 7 of low, byte 8 in the same bits of high.
    hash.low |= std::uint64_t{out[static_cast<std::size_t>(i)]} << (8 * i);
    hash.high |= std::uint64_t{out[static_cast<std::size_t>(8 + i)]} << (8 * i);
  }
  return hash;
}

TEST(SipHash, AgreesWithOpenSslForEveryTailLength) {
  std::string message;
  // The message grows by one byte after the checks, so its size equals length. Sizes 0 to 40 cover
  // the 8-byte block's tails of 0 to 7 bytes, with up to five full blocks before them.
  for (int length = 0; length <= 40; ++length) {
    for (auto [k0, k1] : {std::pair<std::uint64_t, std::uint64_t>{0, 0},
                          {0, 0x0f0e0d0c0b0a0908ULL},
                          {0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL}}) {
      EXPECT_EQ(siphash13_128(k0, k1, message), openssl_siphash(1, 3, k0, k1, message))
          << "length " << length;
      EXPECT_EQ(siphash_128(2, 4, k0, k1, message), openssl_siphash(2, 4, k0, k1, message))
          << "length " << length;
    }
    // The values run from 0xF0 downwards in blocks of sixteen and keep their top bit set, so a
    // sign-extended char in the hash would show.
    message.push_back(static_cast<char>(0xF0 ^ length));
  }
}

}  // namespace
}  // namespace quelt::context
