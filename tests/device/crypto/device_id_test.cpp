/*
 * Covers the parsing of an optional device id and the decoding of base64 arguments, including the
 * exact error texts that callers receive.
 */
#include "device/crypto/device_id.hpp"

#include <gtest/gtest.h>

#include "device/crypto/b64_arg.hpp"

namespace quelt::device {
namespace {

TEST(DeviceId, AbsentStaysAbsentAndEveryFormSelectsTheSameId) {
  // The result nests two layers: the outer one tells success from a parse error, the inner one
  // tells a given id from an absent one. Absence is a success.
  const auto absent = parse_device_id(std::nullopt);
  ASSERT_TRUE(absent.has_value());
  EXPECT_FALSE(absent->has_value());

  const auto lower = parse_device_id("0123abcd-4567-89ef-0123-456789abcdef");
  const auto upper_plain = parse_device_id("0123ABCD456789EF0123456789ABCDEF");
  ASSERT_TRUE(lower.has_value() && lower->has_value());
  ASSERT_TRUE(upper_plain.has_value() && upper_plain->has_value());
  EXPECT_EQ(**lower, **upper_plain);
  EXPECT_EQ((*lower)->plain(), "0123abcd456789ef0123456789abcdef");
}

TEST(DeviceId, PassesTheParsersTextOn) {
  // The id takes 36 characters, so the trailing space is number 37 counted from one. It is
  // reported, not trimmed.
  const auto parsed = parse_device_id("0123abcd-4567-89ef-0123-456789abcdef ");
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parsed.error().text, "invalid character: expected [0-9a-fA-F-], found ` ` at 37");
}

TEST(B64Arg, DecodesUnpaddedUrlSafeTextOnly) {
  EXPECT_TRUE(decode_b64_arg("AQID")->equals(std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_TRUE(decode_b64_arg("AQI")->equals(std::vector<std::uint8_t>{1, 2}));
  // The symbols stand for 62, 63 and 60, whose 18 bits give 0xFB and 0xFF with two zero bits left
  // over.
  EXPECT_TRUE(decode_b64_arg("-_8")->equals(std::vector<std::uint8_t>{0xFB, 0xFF}));
  EXPECT_TRUE(decode_b64_arg("")->empty());
  EXPECT_EQ(decode_b64_arg("AQI=").error().text, "Invalid padding");
  EXPECT_EQ(decode_b64_arg("+/8").error().text, "Invalid symbol 43, offset 0.");
  // A single symbol carries only 6 bits, too few for one byte.
  EXPECT_EQ(decode_b64_arg("A").error().text, "Invalid input length: 1");
}

}  // namespace
}  // namespace quelt::device
