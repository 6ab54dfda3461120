/*
 * Checks the account id rule from two sides. A table of whole ids goes through check_account_id,
 * while has_invalid_id_byte is tried alone on each of the 256 byte values. Only the first judges
 * length: 300 letters z pass the scan, yet 129 letters a are refused by the check.
 */
#include "device/refresh_tokens/account_id.hpp"

#include <string>

#include <gtest/gtest.h>

namespace quelt::device {
namespace {

struct IdCase {
  std::string id;
  bool valid;
};

TEST(AccountIdTest, TheRuleAcceptsOnlyShortRunsOfTheAllowedBytes) {
  // 10 digits, 52 letters and 2 signs make 64 bytes, well under 128, so one id proves all of them
  // allowed.
  const std::string allowed = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-_";
  const IdCase cases[] = {
      {allowed, true},
      {"a", true},
      {"-", true},
      {"_", true},
      {std::string(128, '-'), true},
      {std::string(128, 'a'), true},
      {std::string(129, 'a'), false},
      {std::string(1000, 'a'), false},
      {"", false},
      {"acct.1", false},
      {"user@host", false},
      {"two words", false},
      {"a/b", false},
      {"line\nfeed", false},
      {"tab\t", false},
      {"caf\xc3\xa9", false},             // a non-ASCII letter
      {"\xc3\xa9tude", false},            // the first byte is the only bad one
      {"valid-except-last!", false},      // the last byte is the only bad one
      {std::string("nul\0x", 5), false},  // an embedded NUL
      {"\x7f", false},
      {"+", false},
      {"=", false},
      {"~", false},
  };
  for (const auto& c : cases) {
    const auto checked = check_account_id(c.id);
    EXPECT_EQ(checked.has_value(), c.valid) << c.id;
    // A refusal has one fixed text, so the reply never repeats the id.
    if (!checked) {
      EXPECT_EQ(checked.error().text, "invalid account") << c.id;
      EXPECT_EQ(checked.error().text.size(), 15U);
    }
  }
}

TEST(AccountIdTest, TheByteScanIsIndependentOfTheLength) {
  EXPECT_FALSE(has_invalid_id_byte(""));
  EXPECT_FALSE(has_invalid_id_byte(std::string(300, 'z')));  // the length is not its business
  EXPECT_TRUE(has_invalid_id_byte("ok ok"));
  EXPECT_TRUE(has_invalid_id_byte("\xff"));
  // The counter is an int because a char cannot hold 256 and the loop would not end.
  for (int byte = 0; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    const bool allowed = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                         (c >= 'a' && c <= 'z') || c == '-' || c == '_';
    EXPECT_EQ(has_invalid_id_byte(std::string(1, c)), !allowed) << byte;
  }
}

}  // namespace
}  // namespace quelt::device
