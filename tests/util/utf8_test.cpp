#include "util/utf8.hpp"

#include <gtest/gtest.h>

namespace quelt::utf8 {
namespace {

TEST(Utf8, ValidityFollowsTheEncodingRules) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain", true},
      {"\xC3\xA9", true},           // é
      {"\xF0\x9F\x98\x80", true},   // emoji
      {"\xC0\xAF", false},          // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xE2\x82", false},          // truncated
      {"\xFF", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid(c.bytes), c.valid) << ::testing::PrintToString(c.bytes);
  }
}

TEST(Utf8, LossyDecodingReplacesEachMaximalInvalidPart) {
  EXPECT_EQ(decode_lossy("a\xFF"
                         "b"),
            "a\xEF\xBF\xBD"
            "b");
  // A truncated three-byte sequence is one replacement, not two.
  EXPECT_EQ(decode_lossy("\xE2\x82"
                         "x"),
            "\xEF\xBF\xBD"
            "x");
  EXPECT_EQ(decode_lossy("\xC3\xA9"), "\xC3\xA9");
}

TEST(Utf8, LossyDecodingFindsInvalidBytesAnywhereInLongText) {
  const std::string ascii = "0123456789abcdefghij";
  // An invalid byte at every offset of a long ASCII run, and valid sequences among them.
  for (std::size_t at = 0; at <= ascii.size(); ++at) {
    const std::string head = ascii.substr(0, at);
    const std::string tail = ascii.substr(at);
    EXPECT_EQ(decode_lossy(head + "\xFF" + tail), head + "\xEF\xBF\xBD" + tail) << at;
    EXPECT_EQ(decode_lossy(head + "\xC3\xA9" + tail), head + "\xC3\xA9" + tail) << at;
    EXPECT_EQ(decode_lossy(head + "\xF0\x9F\x98" + tail), head + "\xEF\xBF\xBD" + tail) << at;
  }
  EXPECT_EQ(decode_lossy(ascii + ascii + "\xE2\x82"), ascii + ascii + "\xEF\xBF\xBD");
  EXPECT_EQ(decode_lossy(std::string("ab\0cd", 5)), std::string("ab\0cd", 5));
}

TEST(Utf8, TrimRemovesUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim("  42\t\r\n"), "42");
  EXPECT_EQ(trim("\xC2\xA0x\xE3\x80\x80"), "x");      // no-break space, ideographic space
  EXPECT_EQ(trim("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");  // zero-width space is not white space
  EXPECT_EQ(trim("   "), "");
  EXPECT_EQ(trim("a b"), "a b");
}

}  // namespace
}  // namespace quelt::utf8
