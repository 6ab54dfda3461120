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
      {2.0, "2"},         {1.25, "1.25"},     {0.1, "0.1"},        {-0.5, "-0.5"},
      {1e21, "1e+21"},    {1.0 / 3.0, "0.3333333333333333"},      {0.0, "0"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(number(c.value), c.text) << c.value;
  }
}

TEST(JsonWrite, StringsAreEscaped) {
  EXPECT_EQ(string("a\"b\\c"), R"("a\"b\\c")");
  EXPECT_EQ(string("\n\t\x01"), R"("\n\t\u0001")");
  EXPECT_EQ(string("caf\xC3\xA9"), "\"caf\xC3\xA9\"");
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
  EXPECT_EQ(text, R"({"enabled":true,"reason":"platform_default","detail":null,"zoom":1.5,"list":[1]})");
  EXPECT_EQ(JsonObject{}.finish(), "{}");
}

}  // namespace
}  // namespace quelt::json
