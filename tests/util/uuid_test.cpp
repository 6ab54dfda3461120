/*
 * Checks UUID parsing and writing against one shared set of 16 bytes. The accepted spellings must
 * parse to those bytes, and a Uuid built from them must print as lowercase text. Refused inputs
 * are compared with the exact error text, so the table also fixes which fault is reported when a
 * text has several.
 */
#include "util/uuid.hpp"

#include <gtest/gtest.h>

namespace quelt {
namespace {

constexpr std::array<std::uint8_t, 16> kExpected = {0x6b, 0xa7, 0xb8, 0x10, 0x9d, 0xad, 0x11, 0xd1,
                                                    0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};

// The bare form has 32 digits, the hyphenated one 36 characters, the braced one 38 and the URN one
// 45. Case is ignored in the digits and in the URN prefix, and may be mixed within one text.
TEST(Uuid, AcceptsTheFourFormsInEitherCase) {
  const char* const forms[] = {
      "6ba7b810-9dad-11d1-80b4-00c04fd430c8",
      "6BA7B810-9DAD-11D1-80B4-00C04FD430C8",
      "6ba7b8109dad11d180b400c04fd430c8",
      "6BA7B8109dad11d180b400C04FD430C8",
      "{6ba7b810-9dad-11d1-80b4-00c04fd430c8}",
      "urn:uuid:6ba7b810-9dad-11d1-80b4-00c04fd430c8",
      "URN:UUID:6BA7B810-9DAD-11D1-80B4-00C04FD430C8",
      "Urn:Uuid:6ba7b810-9dad-11d1-80b4-00c04fd430c8",
  };
  for (const char* form : forms) {
    const auto parsed = parse_uuid(form);
    ASSERT_TRUE(parsed.has_value()) << form << ": " << parsed.error().text;
    EXPECT_EQ(parsed->bytes, kExpected) << form;
  }
}

TEST(Uuid, WritesLowercaseHyphenatedAndPlainForms) {
  const Uuid uuid{kExpected};
  EXPECT_EQ(uuid.hyphenated(), "6ba7b810-9dad-11d1-80b4-00c04fd430c8");
  EXPECT_EQ(uuid.plain(), "6ba7b8109dad11d180b400c04fd430c8");
  // A default Uuid holds sixteen zero bytes, hence 32 zero digits.
  EXPECT_EQ(Uuid{}.plain(), std::string(32, '0'));
}

// A bad character is reported before a wrong length: the trailing space makes 37 characters, yet
// the error names the space. Positions count from 1 over the whole text, so the brace after the
// nine-character URN prefix is at 10. Group count is checked before group length, and a closing
// hyphen adds an empty sixth group.
TEST(Uuid, RefusalsNameTheFault) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"", "invalid length: expected 32, 36, 38 or 45 characters, found 0"},
      {"6ba7b8109dad11d180b400c04fd430c", "invalid length: expected 32, 36, 38 or 45 characters, found 31"},
      {"6ba7b810-9dad-11d1-80b4-00c04fd430c8 ",
       "invalid character: expected [0-9a-fA-F-], found ` ` at 37"},
      {" 6ba7b810-9dad-11d1-80b4-00c04fd430c8",
       "invalid character: expected [0-9a-fA-F-], found ` ` at 1"},
      {"6ba7b810-9dad-11d1-80b4-00c04fd430cg",
       "invalid character: expected [0-9a-fA-F-], found `g` at 36"},
      {"6ba7b810-9dad-11d1-80b4-00c04fd43\xC3\xA9" "c8",
       "invalid character: expected [0-9a-fA-F-], found `\xC3\xA9` at 34"},
      {"\xC3\xA9\xC3\xA9g", "invalid character: expected [0-9a-fA-F-], found `\xC3\xA9` at 1"},
      {"6ba7b810-9dad-11d1-80b4-00c04fd430c\xFF",
       "invalid character: expected [0-9a-fA-F-], found `\xEF\xBF\xBD` at 36"},
      {"{6ba7b810-9dad-11d1-80b4-00c04fd430c8",
       "invalid character: expected [0-9a-fA-F-], found `{` at 1"},
      {"urn:uuid:{6ba7b810-9dad-11d1-80b4-00c04fd430c8}",
       "invalid character: expected [0-9a-fA-F-], found `{` at 10"},
      {"6ba7b8109dad-11d1-80b4-00c04fd430c8", "invalid group count: expected 5, found 4"},
      {"6ba7-b810-9dad-11d1-80b4-00c04fd430c8", "invalid group count: expected 5, found 6"},
      {"{6ba7b8109dad11d180b400c04fd430c8}", "invalid group count: expected 5, found 1"},
      {"urn:uuid:6ba7b8109dad11d180b400c04fd430c8", "invalid group count: expected 5, found 1"},
      {"6ba7b81-09dad-11d1-80b4-00c04fd430c8",
       "invalid group length in group 1: expected 8, found 7"},
      {"6ba7b810-9dad-11d180-b4-00c04fd430c8",
       "invalid group length in group 3: expected 4, found 6"},
      {"6ba7b810-9dad-11d1-80b4-00c04fd430c8-", "invalid group count: expected 5, found 6"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_uuid(c.text);
    ASSERT_FALSE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed.error().text, c.error) << c.text;
    EXPECT_EQ(parsed.error().kind, ErrorKind::kInvalidInput);
  }
}

}  // namespace
}  // namespace quelt
