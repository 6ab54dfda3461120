/*
 * Tables of texts with expected bytes or exact error messages pin the two decoders, and the
 * encoders are then checked against those decoders and against a deliberately simple bit-by-bit
 * encoder. expect_cases() drives either decoder through the same checks, so both tables share one
 * row format. The later tests build byte patterns by arithmetic, so a failure repeats with the
 * same data on each run. The stream encoder is compared with the one-shot standard encoder, which
 * makes that encoder's own tests the basis for trusting the streaming result.
 */
#include "util/base64.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quelt::base64 {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A row either sets `bytes` and leaves `error` unread, or sets std::nullopt and gives the full
// message. An empty Bytes{} is a successful decode of nothing, not a refusal.
struct Case {
  std::string text;
  std::optional<Bytes> bytes;  // nothing: refused with `error`
  std::string error;
};

// An ASSERT failure returns from this helper, so the remaining rows of that table are skipped. It
// has to stop there because the next line would dereference a missing value or ask a success for
// its error.
void expect_cases(const std::vector<Case>& cases, Result<Bytes> (*decode)(std::string_view)) {
  for (const auto& c : cases) {
    const auto decoded = decode(c.text);
    if (c.bytes) {
      ASSERT_TRUE(decoded.has_value()) << '"' << c.text << "\": " << decoded.error().text;
      EXPECT_EQ(*decoded, *c.bytes) << c.text;
    } else {
      ASSERT_FALSE(decoded.has_value()) << '"' << c.text << '"';
      EXPECT_EQ(decoded.error().text, c.error) << c.text;
      EXPECT_EQ(decoded.error().kind, ErrorKind::kInvalidInput);
    }
  }
}

// "-_8" shows the arithmetic: the symbols are 62, 63 and 60, or 111110 111111 111100, which gives
// 0xFB, 0xFF and two spare zero bits. In "AQJ" the J is 9 (001001), whose spare bits are 01, so it
// is refused. The rows also fix which error wins: "AQID\n" has the impossible length 5 but reports
// its bad symbol, while "AQIDB" has good symbols and reports the length.
TEST(Base64, UrlSafeUnpaddedDecodingIsStrict) {
  expect_cases(
      {
          {"", Bytes{}, ""},
          {"AQID", Bytes{1, 2, 3}, ""},
          {"AQI", Bytes{1, 2}, ""},
          {"AQ", Bytes{1}, ""},
          {"-_8", Bytes{0xFB, 0xFF}, ""},
          {"AQI=", std::nullopt, "Invalid padding"},
          {"AQ==", std::nullopt, "Invalid padding"},
          {"+w", std::nullopt, "Invalid symbol 43, offset 0."},
          {"ab/8", std::nullopt, "Invalid symbol 47, offset 2."},
          {"AQID\n", std::nullopt, "Invalid symbol 10, offset 4."},
          {" AQID", std::nullopt, "Invalid symbol 32, offset 0."},
          {"AQ=D", std::nullopt, "Invalid symbol 61, offset 2."},
          {"AQ\xC3\xA9", std::nullopt, "Invalid symbol 195, offset 2."},
          {"A", std::nullopt, "Invalid input length: 1"},
          {"AQIDB", std::nullopt, "Invalid input length: 5"},
          // Unused low bits of the last symbol must be zero.
          {"AQJ", std::nullopt,
           "Invalid last symbol 0x4a ('J') at offset 2, decoded as 0b00001001."},
          {"AB", std::nullopt,
           "Invalid last symbol 0x42 ('B') at offset 1, decoded as 0b00000001."},
          {"AQID_-", std::nullopt,
           "Invalid last symbol 0x2d ('-') at offset 5, decoded as 0b00111110."},
      },
      decode_url_safe_unpadded);
}

// Both too little and too much padding are refused, even a whole surplus group as in "AQID====".
// An '=' followed by more data, as in "AQ=D", is reported as a bad symbol at its offset and not as
// bad padding.
TEST(Base64, StandardPaddedDecodingRequiresCanonicalPadding) {
  expect_cases(
      {
          {"", Bytes{}, ""},
          {"AQID", Bytes{1, 2, 3}, ""},
          {"AQI=", Bytes{1, 2}, ""},
          {"AQ==", Bytes{1}, ""},
          {"+/8=", Bytes{0xFB, 0xFF}, ""},
          {"AQI", std::nullopt, "Invalid padding"},
          {"AQ", std::nullopt, "Invalid padding"},
          {"AQ=", std::nullopt, "Invalid padding"},
          {"AQI==", std::nullopt, "Invalid padding"},
          {"AQID====", std::nullopt, "Invalid padding"},
          {"A===", std::nullopt, "Invalid padding"},
          {"AQIDB", std::nullopt, "Invalid input length: 5"},
          {"-_8=", std::nullopt, "Invalid symbol 45, offset 0."},
          {"AQ=D", std::nullopt, "Invalid symbol 61, offset 2."},
          {"AQJ=", std::nullopt,
           "Invalid last symbol 0x4a ('J') at offset 2, decoded as 0b00001001."},
          {"AR==", std::nullopt,
           "Invalid last symbol 0x52 ('R') at offset 1, decoded as 0b00010001."},
      },
      decode_standard_padded);
}

TEST(Base64, EncodingRoundTripsThroughTheStrictDecoders) {
  Bytes bytes;
  // The checks run before the push at the bottom, so `bytes` holds exactly `length` bytes here and
  // the first pass covers empty input. Lengths 0 to 40 include all three remainders modulo 3,
  // hence each form of final group.
  for (std::size_t length = 0; length <= 40; ++length) {
    const std::string url_safe = encode_url_safe_unpadded(bytes);
    const std::string standard = encode_standard_padded(bytes);
    EXPECT_EQ(url_safe.find_first_of("+/="), std::string::npos) << url_safe;
    EXPECT_EQ(standard.size() % 4, 0u) << standard;
    EXPECT_EQ(decode_url_safe_unpadded(url_safe).value(), bytes);
    EXPECT_EQ(decode_standard_padded(standard).value(), bytes);
    auto secret = decode_url_safe_unpadded_secret(url_safe);
    ASSERT_TRUE(secret.has_value());
    EXPECT_TRUE(secret->equals(bytes));
    // The cast wraps modulo 256: the bytes start 250, 31, 68, since 37 + 250 = 287 and 287 - 256 =
    // 31.
    bytes.push_back(static_cast<std::uint8_t>(length * 37 + 250));
  }
  EXPECT_EQ(encode_url_safe_unpadded(Bytes{0xFB, 0xFF}), "-_8");
  EXPECT_EQ(encode_standard_padded(Bytes{0xFB, 0xFF}), "+/8=");
  EXPECT_EQ(encode_standard_padded(Bytes{'f', 'o', 'o', 'b'}), "Zm9vYg==");
}

// Bit by bit, one symbol at a time: the plain reading of the encoding.
std::string reference_encoding(const Bytes& bytes, std::string_view alphabet, bool pad) {
  std::string out;
  // Old bits are never cleared from `buffer`; they shift out at the top, and the 0x3F mask hides
  // those that remain. `bits` counts the low bits not yet written and is at most 4 between bytes,
  // so 32 bits are ample.
  std::uint32_t buffer = 0;
  int bits = 0;
  for (const std::uint8_t byte : bytes) {
    buffer = (buffer << 8) | byte;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(alphabet[(buffer >> bits) & 0x3F]);
    }
  }
  // Two or four bits can be left over, and they are moved to the top of a sextet with zeros below.
  // For the single byte 1, the first symbol is 000000 (A), then 01 becomes 010000 = 16 (Q), giving
  // "AQ".
  if (bits > 0) {
    out.push_back(alphabet[(buffer << (6 - bits)) & 0x3F]);
  }
  while (pad && out.size() % 4 != 0) {
    out.push_back('=');
  }
  return out;
}

// Long inputs take a block-wise path: every symbol value at every position of a block, every
// length around the block edges, and every start offset must come out as the plain encoding.
TEST(Base64, LongInputsMatchThePlainEncoding) {
  constexpr std::string_view kStandard =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  constexpr std::string_view kUrlSafe =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  Bytes all;
  for (int round = 0; round < 16; ++round) {
    for (int value = 0; value < 256; ++value) {
      // The `round` terms vary the sequence from one run of 256 to the next, so blocks do not
      // simply repeat.
      all.push_back(static_cast<std::uint8_t>(value * 7 + round * 13 + (value >> 3) * round));
    }
  }
  // Sixteen symbols per block: block j holds (j + 5p) % 64 at position p, so every symbol value
  // meets every position; four sextets pack into three bytes.
  for (std::uint32_t block = 0; block < 64; ++block) {
    for (std::uint32_t p = 0; p < 16; p += 4) {
      std::uint32_t group = 0;
      for (std::uint32_t q = p; q < p + 4; ++q) {
        // For block 0 and p = 0 the sextets are 0, 5, 10 and 15, which pack to 0x00528F and are
        // pushed as 0x00, 0x52, 0x8F, high byte first.
        group = (group << 6) | ((block + 5 * q) % 64);
      }
      all.push_back(static_cast<std::uint8_t>(group >> 16));
      all.push_back(static_cast<std::uint8_t>(group >> 8));
      all.push_back(static_cast<std::uint8_t>(group));
    }
  }
  for (std::size_t start = 0; start < 3; ++start) {
    for (std::size_t length = 0; length < 80; ++length) {
      const Bytes piece(all.begin() + static_cast<std::ptrdiff_t>(start),
                        all.begin() + static_cast<std::ptrdiff_t>(start + length));
      ASSERT_EQ(encode_standard_padded(piece), reference_encoding(piece, kStandard, true));
      ASSERT_EQ(encode_url_safe_unpadded(piece), reference_encoding(piece, kUrlSafe, false));
    }
  }
  // The start offset changes how bytes fall into groups of three. The sextet blocks above begin
  // after 4096 bytes, so with start 1 they begin at 4095 = 3 * 1365 and their sextets come out as
  // the intended symbols.
  for (std::size_t start = 0; start < 3; ++start) {
    const Bytes whole(all.begin() + static_cast<std::ptrdiff_t>(start), all.end());
    EXPECT_EQ(encode_standard_padded(whole), reference_encoding(whole, kStandard, true));
    EXPECT_EQ(encode_url_safe_unpadded(whole), reference_encoding(whole, kUrlSafe, false));
    EXPECT_EQ(decode_standard_padded(encode_standard_padded(whole)).value(), whole);
  }
  const Bytes high(1000, 0xFF);
  EXPECT_EQ(encode_standard_padded(high), reference_encoding(high, kStandard, true));
}

// Bodies are encoded as they arrive: any cut into pieces (empty ones, single bytes, pieces that
// end mid-group) gives the same text as encoding the whole at once.
TEST(Base64, PiecesEncodeLikeTheWhole) {
  Bytes whole;
  for (int i = 0; i < 300; ++i) {
    whole.push_back(static_cast<std::uint8_t>(i * 89 + 7));
  }
  // Each entry lists the sizes of successive pieces. The list need not add up to the length,
  // because the loop below clips it and a last append supplies the rest.
  const std::vector<std::vector<std::size_t>> cuts = {
      {},        {0},          {1},          {2},           {3},   {1, 1, 1, 1},
      {2, 2, 2}, {0, 5, 0, 1}, {16, 17, 18}, {100, 1, 100}, {299}, {1, 0, 0, 2, 50, 7, 64}};
  for (std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{5},
                             std::size_t{48}, std::size_t{299}, std::size_t{300}}) {
    const std::span<const std::uint8_t> all(whole.data(), length);
    for (const auto& cut : cuts) {
      std::string out = "prefix:";
      StandardPaddedStreamEncoder encoder(out);
      std::size_t at = 0;
      for (const std::size_t size : cut) {
        // Clipping keeps subspan() within range: with length 5, the cut {100, 1, 100} gives pieces
        // of 5, 0 and 0 bytes.
        const std::size_t take = std::min(size, length - at);
        encoder.append(all.subspan(at, take));
        at += take;
      }
      encoder.append(all.subspan(at));
      // `out` is compared only after finish(), because one or two trailing bytes cannot be padded
      // until the end of the data is known. The "prefix:" text shows that the encoder adds to the
      // string it is given and keeps what was there.
      encoder.finish();
      EXPECT_EQ(out, "prefix:" + encode_standard_padded(all)) << length << " in " << cut.size();
    }
  }
}

}  // namespace
}  // namespace quelt::base64
