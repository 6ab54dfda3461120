/*
 * Pins the results and exact error texts of the HKDF, PBKDF2, HMAC and AES-GCM commands.
 * Hand-written cases come first and fix the limits, the order of the checks and the accepted
 * spellings of hash names; suites of published vectors then check the computed bytes. Failures are
 * compared as text through error_of, so a reworded message or a reordered check breaks these
 * tests. Each suite counts the vectors it really checked, because a loop over an empty suite would
 * otherwise pass.
 */
#include "device/crypto/crypto_commands.hpp"

#include <sys/mman.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/wycheproof.hpp"

namespace quelt::device {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::describe;
using testing::from_hex;
using testing::to_hex;

// Gives success a fixed placeholder text, so a call that wrongly succeeds shows up as a plain
// string mismatch and error() is not read on a result that holds a value.
template <class T>
std::string error_of(const Result<T>& result) {
  return result.has_value() ? std::string("<success>") : result.error().text;
}

// --- Bounds, order of checks and texts ---------------------------------------------------

TEST(CryptoCommands, HkdfChecksBitsThenHashThenMaximum) {
  const Bytes ikm{1, 2, 3};
  struct Case {
    std::string hash;
    std::uint32_t bits;
    std::string error;  // empty: succeeds with bits / 8 bytes
  };
  // Rows with several faults fix which one is reported: MD5 with 12 bits gives the bits text. HKDF
  // expands to at most 255 hash lengths, so SHA-256 ends at 255 * 32 * 8 = 65280 bits and SHA-512
  // at 255 * 64 * 8 = 130560; the refused values are one byte more. Names match without regard to
  // case but are not trimmed, and errors repeat them as given. The sharp s upper-cases to two
  // letters, so that name becomes SSHA-256 and matches nothing.
  const Case cases[] = {
      {"SHA-256", 0, "bits must be a non-zero multiple of 8, got 0"},
      {"MD5", 12, "bits must be a non-zero multiple of 8, got 12"},  // before the hash name
      {"SHA-384", 256, "unsupported hash: SHA-384"},
      {"sha-1", 256, "unsupported hash: sha-1"},
      {"SHA256", 256, "unsupported hash: SHA256"},
      {" SHA-256", 256, "unsupported hash:  SHA-256"},
      {"SHA-256 ", 256, "unsupported hash: SHA-256 "},
      {"SHA-256", 65280, ""},
      {"sha-256", 65288, "bits 65288 exceeds maximum of 65280 for sha-256"},
      {"SHA-512", 130560, ""},
      {"Sha-512", 130568, "bits 130568 exceeds maximum of 130560 for Sha-512"},
      {"sha-512", 8, ""},
      // Full Unicode upper-casing maps the long s to S.
      {"\xC5\xBFha-256", 256, ""},
      {"\xC3\x9F" "ha-256", 256, "unsupported hash: \xC3\x9F" "ha-256"},
  };
  for (const auto& c : cases) {
    const auto result = crypto_hkdf(ikm, {}, {}, c.hash, c.bits);
    if (c.error.empty()) {
      // ASSERT leaves the test on failure, so the size below is read only from a result that holds
      // a value.
      ASSERT_TRUE(result.has_value()) << c.hash << " " << c.bits << ": " << error_of(result);
      EXPECT_EQ(result->size(), c.bits / 8);
    } else {
      EXPECT_EQ(error_of(result), c.error) << c.hash << " " << c.bits;
    }
  }
}

TEST(CryptoCommands, HkdfMatchesRfc5869WithEmptySaltAndInfo) {
  // The published HKDF test case with SHA-256 and empty salt and info.
  const Bytes ikm(22, 0x0b);
  // 336 bits are 42 bytes, more than one SHA-256 block of 32, so the expected text also covers the
  // second expansion step, of which only the first 10 bytes are kept.
  const auto okm = crypto_hkdf(ikm, {}, {}, "SHA-256", 336);
  ASSERT_TRUE(okm.has_value()) << error_of(okm);
  EXPECT_EQ(to_hex(okm->bytes()),
            "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");
  // Lower-case SHA-512 is SHA-512.
  EXPECT_TRUE(crypto_hkdf(ikm, {}, {}, "sha-512", 256)->equals(
      crypto_hkdf(ikm, {}, {}, "SHA-512", 256)->bytes()));
}

// Unlike HKDF, this command accepts SHA-384, and its limits on iterations and bits do not depend
// on the hash.
TEST(CryptoCommands, Pbkdf2ChecksInTheirOrder) {
  const Bytes password{'p'};
  const Bytes salt{'s'};
  struct Case {
    std::uint32_t iterations;
    std::string hash;
    std::uint32_t bits;
    std::string error;
  };
  // The faulty rows remove one fault at a time to show the order: zero iterations, then malformed
  // bits, and, with 4104 bits (a multiple of 8), too many iterations, then too many bits, then the
  // hash name. No row combines malformed bits with too many iterations, so the order of those two
  // is not fixed here. 4096 bits, or 512 bytes, is the largest accepted output.
  const Case cases[] = {
      {0, "MD5", 12, "iterations must be greater than 0"},
      {1, "MD5", 12, "bits must be a non-zero multiple of 8, got 12"},
      {1, "SHA-256", 0, "bits must be a non-zero multiple of 8, got 0"},
      {2'000'001, "MD5", 4104, "iterations 2000001 exceeds maximum of 2000000"},
      {1, "MD5", 4104, "bits 4104 exceeds maximum of 4096"},
      {1, "MD5", 256, "unsupported hash: MD5"},
      {1, "SHA-1", 256, "unsupported hash: SHA-1"},
      {1, "sha-384", 4096, ""},
      {1, "SHA-512", 8, ""},
      {1, "\xC5\xBFHA-256", 256, ""},
  };
  for (const auto& c : cases) {
    const auto result = crypto_pbkdf2(password, salt, c.iterations, c.hash, c.bits);
    if (c.error.empty()) {
      ASSERT_TRUE(result.has_value()) << c.hash << ": " << error_of(result);
      EXPECT_EQ(result->size(), c.bits / 8);
    } else {
      EXPECT_EQ(error_of(result), c.error) << c.iterations << " " << c.hash << " " << c.bits;
    }
  }
}

TEST(CryptoCommands, Pbkdf2AcceptsTheLargestIterationCount) {
  // The limit is inclusive. One byte of output needs a single PBKDF2 block, so the two million
  // iterations run only once. Empty password and salt are accepted too.
  const auto result = crypto_pbkdf2(Bytes{}, Bytes{}, 2'000'000, "SHA-256", 8);
  ASSERT_TRUE(result.has_value()) << error_of(result);
  EXPECT_EQ(result->size(), 1u);
}

TEST(CryptoCommands, HmacOfEmptyKeyAndDataIsTheKnownValue) {
  // HMAC pads a short key with zeros to the block size, so an empty key is valid input and must
  // give a tag, not an error.
  const auto tag = crypto_hmac_sign({}, {});
  ASSERT_TRUE(tag.has_value());
  EXPECT_EQ(to_hex(*tag), "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

TEST(CryptoCommands, AesGcmChecksIvThenKey) {
  // The 16-byte key is a valid AES-128 key, yet it must be refused because the command takes
  // 32-byte keys only. Paired with the 16-byte IV it shows that the IV is checked first.
  const Bytes key32(32, 1), key16(16, 1), iv12(12, 2), iv16(16, 2), data{1, 2, 3};
  EXPECT_EQ(error_of(crypto_aes_gcm_encrypt(key16, iv16, data, {})),
            "aes-gcm iv must be 12 bytes");
  EXPECT_EQ(error_of(crypto_aes_gcm_encrypt(key16, iv12, data, {})), "Invalid Length");
  EXPECT_EQ(error_of(crypto_aes_gcm_encrypt(key32, Bytes{}, data, {})),
            "aes-gcm iv must be 12 bytes");
  EXPECT_EQ(error_of(crypto_aes_gcm_decrypt(key16, iv16, Bytes(20), {})),
            "aes-gcm iv must be 12 bytes");
  EXPECT_EQ(error_of(crypto_aes_gcm_decrypt(key16, iv12, Bytes(20), {})), "Invalid Length");
  // 15 bytes cannot hold the 16-byte tag. That gives the same text as a failed authentication, not
  // a length error of its own.
  EXPECT_EQ(error_of(crypto_aes_gcm_decrypt(key32, iv12, Bytes(15), {})), "aead::Error");
}

TEST(CryptoCommands, AesGcmRoundTripsAndRefusesAnyChange) {
  // With key and IV fixed, AES-GCM output is deterministic, which lets the last check compare two
  // encryptions byte for byte.
  const Bytes key(32, 7), iv(12, 9), aad{'h', 'd', 'r'}, data{'m', 'a', 'i', 'l'};

  // An empty message seals to the bare tag, and opening that tag must give an empty value, not an
  // error.
  const auto tag_only = crypto_aes_gcm_encrypt(key, iv, {}, aad);
  ASSERT_TRUE(tag_only.has_value());
  EXPECT_EQ(tag_only->size(), 16u);
  const auto empty = crypto_aes_gcm_decrypt(key, iv, *tag_only, aad);
  ASSERT_TRUE(empty.has_value()) << error_of(empty);
  EXPECT_TRUE(empty->empty());

  const auto sealed = crypto_aes_gcm_encrypt(key, iv, data, aad);
  ASSERT_TRUE(sealed.has_value());
  ASSERT_EQ(sealed->size(), data.size() + 16);
  EXPECT_TRUE(crypto_aes_gcm_decrypt(key, iv, *sealed, aad)->equals(data));

  // The sealed form is the ciphertext followed by the tag: here indexes 0 to 3 are ciphertext and
  // 4 to 19 are tag. Each byte is altered alone, on a new copy, so one change cannot hide another.
  for (std::size_t i = 0; i < sealed->size(); ++i) {  // ciphertext and tag
    Bytes altered = *sealed;
    altered[i] ^= 0x01;
    EXPECT_EQ(error_of(crypto_aes_gcm_decrypt(key, iv, altered, aad)), "aead::Error") << i;
  }
  Bytes other_iv = iv;
  other_iv[11] ^= 1;
  EXPECT_EQ(error_of(crypto_aes_gcm_decrypt(key, other_iv, *sealed, aad)), "aead::Error");
  // A shortened aad and a missing one must both fail, since the tag covers the associated data
  // although it is not part of the output.
  EXPECT_EQ(error_of(crypto_aes_gcm_decrypt(key, iv, *sealed, Bytes{'h', 'd'})), "aead::Error");
  EXPECT_EQ(error_of(crypto_aes_gcm_decrypt(key, iv, *sealed, {})), "aead::Error");

  // An absent aad (passed as empty) and an empty one are the same.
  EXPECT_EQ(crypto_aes_gcm_encrypt(key, iv, data, {}).value(),
            crypto_aes_gcm_encrypt(key, iv, data, Bytes{}).value());
}

TEST(CryptoCommands, AesGcmRefusesTextsBeyondTheGcmLimit) {
  // One byte over 2^36 - 32 bytes of address space, mapped but never read.
  const std::size_t over = (std::size_t{1} << 36) - 32 + 1;
  const std::size_t mapped = over + 16;
  // MAP_NORESERVE asks for address space without setting swap aside, so the mapping costs almost
  // nothing while its pages stay untouched. An implementation that read the input before checking
  // its length would make this test extremely slow.
  void* region = mmap(nullptr, mapped, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (region == MAP_FAILED) {
    GTEST_SKIP() << "cannot reserve 64 GiB of address space here";
  }
  const auto* bytes = static_cast<const std::uint8_t*>(region);
  const Bytes key(32, 1), iv(12, 2);
  EXPECT_EQ(error_of(crypto_aes_gcm_encrypt(key, iv, std::span(bytes, over), {})), "aead::Error");
  // Decryption gets the 16 tag bytes on top, so the ciphertext without its tag is again exactly
  // one byte over the limit.
  EXPECT_EQ(error_of(crypto_aes_gcm_decrypt(key, iv, std::span(bytes, mapped), {})),
            "aead::Error");
  // Reached even after a failed comparison, because EXPECT, unlike ASSERT, does not return.
  munmap(region, mapped);
}

// --- Published test vectors ----------------------------------------------------------------

void run_hkdf_suite(const nlohmann::json& suite, const std::string& hash, std::uint32_t max_bytes) {
  int checked = 0;
  for (const auto& group : suite.at("testGroups")) {
    for (const auto& test : group.at("tests")) {
      // The vectors give the output size in bytes while the command takes bits, hence the factor
      // of 8 here and in the expected error text.
      const auto size = test.at("size").get<std::uint32_t>();
      const auto result = crypto_hkdf(from_hex(test.at("ikm")), from_hex(test.at("salt")),
                                       from_hex(test.at("info")), hash, size * 8);
      if (test.at("result") == "valid") {
        // A failed ASSERT returns only from this helper: the rest of this suite and its count
        // check are dropped, but the calling test goes on.
        ASSERT_TRUE(result.has_value()) << describe(test) << ": " << error_of(result);
        EXPECT_EQ(to_hex(result->bytes()), test.at("okm").get<std::string>()) << describe(test);
      } else {
        // The only invalid vectors ask for more than 255 hash lengths.
        EXPECT_GT(size, max_bytes) << describe(test);
        EXPECT_EQ(error_of(result), "bits " + std::to_string(size * 8) + " exceeds maximum of " +
                                        std::to_string(max_bytes * 8) + " for " + hash)
            << describe(test);
      }
      ++checked;
    }
  }
  EXPECT_GT(checked, 50);
}

TEST(CryptoCommands, HkdfPassesWycheproof) {
  QUELT_LOAD_WYCHEPROOF_OR_SKIP(sha256, "hkdf_sha256_test.json");
  // The last argument is the largest output in bytes, 255 * 32 here and 255 * 64 = 16320 for
  // SHA-512 below.
  run_hkdf_suite(sha256, "SHA-256", 8160);
  QUELT_LOAD_WYCHEPROOF_OR_SKIP(sha512, "hkdf_sha512_test.json");
  run_hkdf_suite(sha512, "SHA-512", 16320);
}

TEST(CryptoCommands, HmacSha256PassesWycheproof) {
  QUELT_LOAD_WYCHEPROOF_OR_SKIP(suite, "hmac_sha256_test.json");
  int checked = 0;
  for (const auto& group : suite.at("testGroups")) {
    // tagSize is in bits: a group with 128 compares the first 16 bytes of the tag.
    const auto tag_bytes = group.at("tagSize").get<std::size_t>() / 8;
    for (const auto& test : group.at("tests")) {
      const auto tag = crypto_hmac_sign(from_hex(test.at("key")), from_hex(test.at("msg")));
      ASSERT_TRUE(tag.has_value());
      // The command returns the full 32-byte tag whatever the group's tag size, so the prefix
      // taken below stays inside it for sizes up to 256 bits.
      ASSERT_EQ(tag->size(), 32u);
      // Truncated-tag groups compare the leading bytes.
      const bool matches =
          to_hex(std::span(tag->data(), tag_bytes)) == test.at("tag").get<std::string>();
      // Works in both directions: an invalid vector must differ from the computed tag, just as a
      // valid one must equal it.
      EXPECT_EQ(matches, test.at("result") == "valid") << describe(test);
      ++checked;
    }
  }
  EXPECT_GT(checked, 100);
}

TEST(CryptoCommands, Pbkdf2PassesWycheproof) {
  const std::pair<const char*, const char*> suites[] = {
      {"pbkdf2_hmacsha256_test.json", "SHA-256"},
      {"pbkdf2_hmacsha384_test.json", "SHA-384"},
      {"pbkdf2_hmacsha512_test.json", "SHA-512"},
  };
  for (const auto& [file, hash] : suites) {
    QUELT_LOAD_WYCHEPROOF_OR_SKIP(suite, file);
    // Counted per file, so one file with few vectors cannot hide behind the other two.
    int checked = 0;
    for (const auto& group : suite.at("testGroups")) {
      for (const auto& test : group.at("tests")) {
        const auto result = crypto_pbkdf2(
            from_hex(test.at("password")), from_hex(test.at("salt")),
            test.at("iterationCount").get<std::uint32_t>(), hash,
            test.at("dkLen").get<std::uint32_t>() * 8);
        // The loop has no branch for refused vectors. An update that brought in one would stop
        // here instead of having its result compared.
        ASSERT_EQ(test.at("result"), "valid") << describe(test);
        ASSERT_TRUE(result.has_value()) << file << " " << describe(test) << ": " << error_of(result);
        EXPECT_EQ(to_hex(result->bytes()), test.at("dk").get<std::string>())
            << file << " " << describe(test);
        ++checked;
      }
    }
    EXPECT_GT(checked, 50) << file;
  }
}

TEST(CryptoCommands, AesGcmPassesWycheproof) {
  QUELT_LOAD_WYCHEPROOF_OR_SKIP(suite, "aes_gcm_test.json");
  int full_checks = 0;
  for (const auto& group : suite.at("testGroups")) {
    for (const auto& test : group.at("tests")) {
      const auto key = from_hex(test.at("key"));
      const auto iv = from_hex(test.at("iv"));
      const auto aad = from_hex(test.at("aad"));
      const auto message = from_hex(test.at("msg"));
      auto sealed = from_hex(test.at("ct"));
      const auto tag = from_hex(test.at("tag"));
      // The vectors list ciphertext and tag apart, while the command takes them as one buffer with
      // the tag last.
      sealed.insert(sealed.end(), tag.begin(), tag.end());

      // Only AES-256 with a 96-bit IV is offered; the rest must be refused with the
      // parameter texts, the IV first.
      if (iv.size() != 12 || key.size() != 32) {
        const std::string expected = iv.size() != 12 ? "aes-gcm iv must be 12 bytes" : "Invalid Length";
        EXPECT_EQ(error_of(crypto_aes_gcm_encrypt(key, iv, message, aad)), expected) << describe(test);
        EXPECT_EQ(error_of(crypto_aes_gcm_decrypt(key, iv, sealed, aad)), expected) << describe(test);
        // Refused parameter sets are left out of full_checks, so the final count speaks only for
        // vectors that reached the cipher.
        continue;
      }
      const auto opened = crypto_aes_gcm_decrypt(key, iv, sealed, aad);
      if (test.at("result") == "valid") {
        ASSERT_TRUE(opened.has_value()) << describe(test) << ": " << error_of(opened);
        EXPECT_TRUE(opened->equals(message)) << describe(test);
        // Opening alone would not prove the sealed layout, so encryption must also reproduce the
        // ciphertext and tag exactly.
        EXPECT_EQ(crypto_aes_gcm_encrypt(key, iv, message, aad).value(), sealed) << describe(test);
      } else {
        EXPECT_EQ(error_of(opened), "aead::Error") << describe(test);
      }
      ++full_checks;
    }
  }
  EXPECT_GT(full_checks, 50);
}

}  // namespace
}  // namespace quelt::device
