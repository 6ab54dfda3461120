/*
 * Fixes the format of sealed records and the way they are refused. A record is an 8-byte header, a
 * 24-byte nonce drawn from the random source, then the XChaCha20-Poly1305 ciphertext with its
 * 16-byte tag, 48 bytes more than the plaintext. Opening first compares the header with the
 * expected one and checks the length, then authenticates, and the two stages give different error
 * texts. The fixture supplies a fixed key and a random source whose output can be queued and
 * counted.
 */
#include "device/crypto/sealed_record.hpp"

#include <sys/mman.h>

#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sodium.h>

#include "platform/memory/random_memory.hpp"

namespace quelt::device {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The order must match the tags array in the header test, which pairs the two by index.
const RecordHeader kAllHeaders[] = {kIdentityRecordHeader,     kAuthTokenRecordHeader,
                                    kRefreshTokenRecordHeader, kLocalSecretRecordHeader,
                                    kPassphraseRecordHeader,   kPinLockedPassphraseRecordHeader};

// GoogleTest builds a new fixture for each test, so queued bytes and the count of drawn bytes do
// not carry over from one test to the next.
class SealedRecordTest : public ::testing::Test {
 protected:
  Bytes seal(const RecordHeader& header, const Bytes& plaintext) {
    auto sealed = seal_record(random_, key_, header, plaintext);
    // A failure is recorded with EXPECT because ASSERT cannot be used in a function that returns a
    // value. The caller then goes on with an empty record.
    EXPECT_TRUE(sealed.has_value()) << sealed.error().text;
    return sealed.value_or(Bytes{});
  }

  platform::memory::MemoryRandom random_;
  // The bytes run 1, 8, 15 and so on up to 218, all different, so a key used in the wrong order
  // would not go unnoticed.
  std::array<std::uint8_t, 32> key_ = [] {
    std::array<std::uint8_t, 32> key{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return key;
  }();
  Bytes plaintext_{'s', 'e', 'c', 'r', 'e', 't'};
};

TEST_F(SealedRecordTest, HeadersAreTheSevenLetterTagsWithVersionOne) {
  const char* tags[] = {"DIZOVED", "QUELTAU", "QUELTRT", "QUELTLS", "ZEZOZER", "DUZORIR"};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(std::string(kAllHeaders[i].begin(), kAllHeaders[i].begin() + 7), tags[i]);
    EXPECT_EQ(kAllHeaders[i][7], 0x01);
  }
}

TEST_F(SealedRecordTest, LayoutIsHeaderNonceThenStandardXChaCha20Poly1305) {
  std::array<std::uint8_t, 24> nonce{};
  for (std::size_t i = 0; i < nonce.size(); ++i) nonce[i] = static_cast<std::uint8_t>(0xC0 + i);
  // Queued before sealing, so that the record's nonce is known and can be looked for at offset 8.
  random_.queue(nonce);

  const Bytes record = seal(kPassphraseRecordHeader, plaintext_);
  ASSERT_EQ(record.size(), 48 + plaintext_.size());
  EXPECT_TRUE(std::equal(kPassphraseRecordHeader.begin(), kPassphraseRecordHeader.end(),
                         record.begin()));
  EXPECT_TRUE(std::equal(nonce.begin(), nonce.end(), record.begin() + 8));

  // Any XChaCha20-Poly1305 implementation opens the body with the header as associated data.
  Bytes opened(plaintext_.size());
  unsigned long long opened_size = 0;
  // Calls libsodium directly, so the layout is checked without open_sealed_record: the body starts
  // at 8 + 24 = 32 and here holds 6 + 16 = 22 bytes.
  ASSERT_EQ(crypto_aead_xchacha20poly1305_ietf_decrypt(
                opened.data(), &opened_size, nullptr, record.data() + 32, record.size() - 32,
                record.data(), 8, record.data() + 8, key_.data()),
            0);
  EXPECT_EQ(opened, plaintext_);
}

TEST_F(SealedRecordTest, RoundTripsEmptyAndPageSizedPlaintexts) {
  const Bytes empty_record = seal(kAuthTokenRecordHeader, {});
  EXPECT_EQ(empty_record.size(), 48u);
  auto opened_empty = open_sealed_record(key_, kAuthTokenRecordHeader, empty_record);
  ASSERT_TRUE(opened_empty.has_value()) << opened_empty.error().text;
  EXPECT_TRUE(opened_empty->empty());

  const Bytes largest_local_secret(4096, 0x42);
  // 4096 bytes of plaintext plus the 48 bytes of overhead give the 4144 expected below.
  const Bytes record = seal(kLocalSecretRecordHeader, largest_local_secret);
  EXPECT_EQ(record.size(), 4144u);
  auto opened = open_sealed_record(key_, kLocalSecretRecordHeader, record);
  ASSERT_TRUE(opened.has_value()) << opened.error().text;
  EXPECT_TRUE(opened->equals(largest_local_secret));
}

TEST_F(SealedRecordTest, EverySealDrawsAFreshNonce) {
  const Bytes first = seal(kIdentityRecordHeader, plaintext_);
  const Bytes second = seal(kIdentityRecordHeader, plaintext_);
  EXPECT_NE(first, second);
  // Two seals at 24 nonce bytes each; nothing else is drawn.
  EXPECT_EQ(random_.bytes_drawn(), 48u);
  for (const Bytes* record : {&first, &second}) {
    auto opened = open_sealed_record(key_, kIdentityRecordHeader, *record);
    ASSERT_TRUE(opened.has_value()) << opened.error().text;
    EXPECT_TRUE(opened->equals(plaintext_));
  }
}

TEST_F(SealedRecordTest, ForeignHeadersAreRefusedBeforeDecryption) {
  for (const auto& sealed_as : kAllHeaders) {
    const Bytes record = seal(sealed_as, plaintext_);
    for (const auto& expected : kAllHeaders) {
      const auto opened = open_sealed_record(key_, expected, record);
      // Both loops walk the same array by reference, so equal addresses mean the same header.
      if (&sealed_as == &expected) {
        EXPECT_TRUE(opened.has_value());
      } else {
        ASSERT_FALSE(opened.has_value());
        // This text, unlike the one for failed authentication, shows that the header comparison
        // came first; the key is the right one here.
        EXPECT_EQ(opened.error().text, "aead open: bad header");
      }
    }
  }

  // The right tag with another version is another header.
  Bytes version_two = seal(kPassphraseRecordHeader, plaintext_);
  version_two[7] = 0x02;
  EXPECT_EQ(open_sealed_record(key_, kPassphraseRecordHeader, version_two).error().text,
            "aead open: bad header");

  // Too short to hold nonce and tag, even with the expected header in front.
  Bytes short_record = seal(kPassphraseRecordHeader, {});
  // An empty plaintext gives the shortest possible record, 48 bytes, so dropping one byte lands
  // just below the minimum.
  short_record.pop_back();
  EXPECT_EQ(short_record.size(), 47u);
  EXPECT_EQ(open_sealed_record(key_, kPassphraseRecordHeader, short_record).error().text,
            "aead open: bad header");
  EXPECT_EQ(open_sealed_record(key_, kPassphraseRecordHeader, Bytes{}).error().text,
            "aead open: bad header");
}

TEST_F(SealedRecordTest, AnyAlteredBitAfterTheHeaderFailsAuthentication) {
  const Bytes record = seal(kRefreshTokenRecordHeader, plaintext_);
  // Starts at 8 because a changed header would give the header error instead. The remaining 46
  // bytes of nonce, ciphertext and tag make 368 single-bit changes.
  for (std::size_t byte = 8; byte < record.size(); ++byte) {
    for (int bit = 0; bit < 8; ++bit) {
      Bytes altered = record;
      altered[byte] = static_cast<std::uint8_t>(altered[byte] ^ (1u << bit));
      const auto opened = open_sealed_record(key_, kRefreshTokenRecordHeader, altered);
      ASSERT_FALSE(opened.has_value()) << "byte " << byte << " bit " << bit;
      ASSERT_EQ(opened.error().text, "aead open: Error");
    }
  }
}

TEST_F(SealedRecordTest, AnotherKeyFailsAuthentication) {
  const Bytes record = seal(kIdentityRecordHeader, plaintext_);
  auto other_key = key_;
  other_key[0] ^= 1;
  EXPECT_EQ(open_sealed_record(other_key, kIdentityRecordHeader, record).error().text,
            "aead open: Error");
}

TEST_F(SealedRecordTest, KeysOfTheWrongLengthAreRefusedByTheCipher) {
  // One byte short of the 32 the cipher needs. The length is not part of the parameter type, so it
  // is refused at run time, with the same text as any other cipher failure.
  const Bytes short_key(31, 1);
  EXPECT_EQ(seal_record(random_, short_key, kIdentityRecordHeader, plaintext_).error().text,
            "aead seal: Error");
  const Bytes record = seal(kIdentityRecordHeader, plaintext_);
  EXPECT_EQ(open_sealed_record(short_key, kIdentityRecordHeader, record).error().text,
            "aead open: Error");
}

TEST_F(SealedRecordTest, PlaintextAtTheCounterLimitIsRefusedBeforeAnyWork) {
  // 2^38 - 64 bytes of address space, mapped but never touched: the refusal must come from
  // the length alone.
  const std::size_t limit = (std::size_t{1} << 38) - 64;
  void* region = mmap(nullptr, limit, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (region == MAP_FAILED) {
    GTEST_SKIP() << "cannot reserve 256 GiB of address space here";
  }
  const std::span<const std::uint8_t> huge(static_cast<const std::uint8_t*>(region), limit);
  const auto sealed = seal_record(random_, key_, kIdentityRecordHeader, huge);
  // Unmapped before the assertions, since a failing ASSERT would return and leave the mapping in
  // place. The result does not refer to the region.
  munmap(region, limit);
  ASSERT_FALSE(sealed.has_value());
  EXPECT_EQ(sealed.error().text, "aead seal: Error");
  // The length check comes before the nonce is drawn, so a refused seal uses up no randomness.
  EXPECT_EQ(random_.bytes_drawn(), 0u);
}

}  // namespace
}  // namespace quelt::device
