#include "util/json_read.hpp"

#include <string>

#include <gtest/gtest.h>

namespace quelt::json {
namespace {

std::string nested_arrays(std::size_t depth, std::string_view inner = "") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

std::string nested_objects(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += R"({"a":)";
  text += "1";
  text += std::string(depth, '}');
  return text;
}

TEST(ParseBounded, ReadsValuesLikeTheStandardParser) {
  const char* texts[] = {
      R"({"event":"quelt://x","payload":{"n":[1,-2,3.5,"s",true,null,{}]}})",
      R"("just a string")",
      " 18446744073709551615 ",
      R"([{"a":{"b":[[],[{}]]}}])",
      R"({"k":1,"k":2})",
  };
  for (const char* text : texts) {
    auto value = parse_bounded(text, kMaxArgumentDepth);
    ASSERT_TRUE(value) << text;
    EXPECT_EQ(*value, nlohmann::json::parse(text)) << text;
  }
}

TEST(ParseBounded, RefusesTextThatIsNotOneJsonValue) {
  for (const char* text : {"", "{not json", "[1,2", "1 2", "{\"a\":1}}", "nul", "[1,]"}) {
    EXPECT_FALSE(parse_bounded(text, kMaxArgumentDepth)) << text;
  }
}

TEST(ParseBounded, TheBoundCountsArraysAndObjectsAlike) {
  struct Case {
    std::string text;
    std::size_t max_depth;
    bool accepted;
  };
  const Case cases[] = {
      {"1", 0, true},
      {R"("s")", 0, true},
      {"[]", 0, false},
      {"{}", 0, false},
      {"[]", 1, true},
      {"[[]]", 1, false},
      {nested_arrays(kMaxArgumentDepth, "1"), kMaxArgumentDepth, true},
      {nested_arrays(kMaxArgumentDepth + 1), kMaxArgumentDepth, false},
      {nested_objects(kMaxArgumentDepth), kMaxArgumentDepth, true},
      {nested_objects(kMaxArgumentDepth + 1), kMaxArgumentDepth, false},
      // Siblings do not add up: only the open containers count.
      {"[[[]],[[]],[[]]]", 3, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_bounded(c.text, c.max_depth).has_value(), c.accepted)
        << c.text.substr(0, 40) << " bound " << c.max_depth;
  }
}

TEST(ParseBounded, VeryDeepNestingIsRefusedWithoutExhaustingTheStack) {
  // Deep enough that any recursive step over the value would overflow the stack.
  const std::string deep = R"({"event":"e","payload":)" + nested_arrays(100'000) + "}";
  EXPECT_FALSE(parse_bounded(deep, kMaxArgumentDepth));
  // Unclosed, as a page could also send it.
  EXPECT_FALSE(parse_bounded(std::string(1'000'000, '['), kMaxArgumentDepth));
}

}  // namespace
}  // namespace quelt::json
