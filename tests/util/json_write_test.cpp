/*
 * Exact output text is compared for numbers, strings, byte arrays and objects, so a change in
 * spacing, escaping or member order fails here. The object builder is used as one chain of calls
 * that finish() ends by giving the text.
 */
#include "util/json_write.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace quelt::json {
namespace {

TEST(JsonWrite, NumbersUseTheShortestRoundTripForm) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {2.0, "2"},
      {1.25, "1.25"},
      {0.1, "0.1"},
      {-0.5, "-0.5"},
      {1e21, "1e+21"},
      {1.0 / 3.0, "0.3333333333333333"},
      {0.0, "0"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    // Comparing text also works for NaN, which would not equal itself as a double. NaN and both
    // infinities become null because JSON has no number for them.
    EXPECT_EQ(number(c.value), c.text) << c.value;
  }
}

TEST(JsonWrite, StringsAreEscaped) {
  EXPECT_EQ(string("a\"b\\c"), R"("a\"b\\c")");
  EXPECT_EQ(string("\n\t\x01"), R"("\n\t\u0001")");
  EXPECT_EQ(string("caf\xC3\xA9"), "\"caf\xC3\xA9\"");
}

TEST(JsonWrite, EscapesInLongTextsAtEveryPosition) {
  // Long texts are scanned sixteen and eight bytes at a time: every special byte must be found
  // wherever it sits in a block, next to plain ASCII and to UTF-8 bytes alike.
  const std::string specials[] = {"\"", "\\", std::string(1, '\0'), "\x1F", "\n"};
  const std::string escaped[] = {"\\\"", "\\\\", "\\u0000", "\\u001f", "\\n"};
  for (std::size_t k = 0; k < std::size(specials); ++k) {
    for (std::size_t position = 0; position < 41; ++position) {
      // The fillers sit at the edges of the escaping tests: '!' and '#' surround the quote, '['
      // and ']' surround the backslash, and space is just above 0x1F. '\x80' and '\xFF' would pass
      // for control characters in a signed comparison.
      for (const char filler : {'a', '\x80', '\xFF', ' ', '!', '#', '[', ']', '~', '\x7F'}) {
        // 41 is 2 * 16 + 8 + 1, so positions fall in sixteen-byte blocks, an eight-byte block and
        // a single tail byte.
        std::string text(41, filler);
        text.replace(position, 1, specials[k]);
        std::string expected = "\"" + std::string(position, filler) + escaped[k] +
                               std::string(40 - position, filler) + "\"";
        EXPECT_EQ(string(text), expected) << k << " at " << position;
      }
    }
  }
  const std::string plain(1000, 'Q');
  EXPECT_EQ(string(plain), "\"" + plain + "\"");
}

TEST(JsonWrite, ByteArraysHaveNoSpaces) {
  const std::vector<std::uint8_t> bytes{0, 127, 255};
  EXPECT_EQ(byte_array(bytes), "[0,127,255]");
  EXPECT_EQ(byte_array({}), "[]");
}

TEST(JsonWrite, ObjectsKeepTheirMemberOrder) {
  auto text = JsonObject{}
                  .field("enabled", true)
                  .field("reason", "platform_default")
                  .null_field("detail")
                  .field("zoom", 1.5)
                  .raw_field("list", "[1]")
                  .finish();
  EXPECT_EQ(text,
            R"({"enabled":true,"reason":"platform_default","detail":null,"zoom":1.5,"list":[1]})");
  EXPECT_EQ(JsonObject{}.finish(), "{}");
}

}  // namespace
}  // namespace quelt::json
