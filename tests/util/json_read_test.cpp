#include "util/json_read.hpp"

#include <string>
#include <vector>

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

// The digits noted for the value at `path` (keys and indexes from the root), or "-" when nothing
// is noted there.
std::string wide_at(const SourceNotes& root, const std::vector<std::string>& path) {
  const SourceNotes* notes = &root;
  for (const std::string& step : path) {
    const bool index = !step.empty() && step.find_first_not_of("0123456789") == std::string::npos;
    notes = index ? notes->element(std::stoul(step)) : notes->member(step);
    if (notes == nullptr) return "-";
  }
  const std::string* digits = notes->wide_integer();
  return digits != nullptr ? *digits : std::string("-");
}

TEST(ParseBounded, NotesIntegerLiteralsTooWideFor64BitsWithTheirDigits) {
  struct Case {
    const char* text;
    std::vector<std::string> path;
    const char* noted;  // "-": nothing noted there
  };
  const Case cases[] = {
      // Past the unsigned and below the signed 64-bit range.
      {R"({"id":18446744073709551616})", {"id"}, "18446744073709551616"},
      {R"({"id":-9223372036854775809})", {"id"}, "-9223372036854775809"},
      {R"({"id":100000000000000000000000000000})", {"id"}, "100000000000000000000000000000"},
      {"18446744073709551616", {}, "18446744073709551616"},
      // Within a 64-bit range: the value holds them exactly, nothing to note.
      {R"({"id":18446744073709551615})", {"id"}, "-"},
      {R"({"id":-9223372036854775808})", {"id"}, "-"},
      // Written with a fraction or an exponent: a float as written.
      {R"({"id":18446744073709551616.0})", {"id"}, "-"},
      {R"({"id":1e30})", {"id"}, "-"},
      {R"({"id":1E30})", {"id"}, "-"},
      {R"({"id":1.5})", {"id"}, "-"},
      // Inside arrays and objects, at any depth.
      {R"({"key":[1,2,99999999999999999999,3]})", {"key", "2"}, "99999999999999999999"},
      {R"({"key":[1,2,99999999999999999999,3]})", {"key", "1"}, "-"},
      {R"({"key":[1,2,99999999999999999999,3]})", {"key", "3"}, "-"},
      {R"([[0],[1,[2,-99999999999999999999]]])", {"1", "1", "1"}, "-99999999999999999999"},
      {R"({"a":{"b":[{"c":99999999999999999999}]}})", {"a", "b", "0", "c"}, "99999999999999999999"},
      // A member given again replaces the earlier one, and with it what was noted about it.
      {R"({"id":18446744073709551616,"id":1.5})", {"id"}, "-"},
      {R"({"a":[99999999999999999999],"a":[1.5]})", {"a", "0"}, "-"},
      {R"({"id":1.5,"id":18446744073709551617})", {"id"}, "18446744073709551617"},
  };
  for (const auto& c : cases) {
    SourceNotes notes;
    auto value = parse_bounded(c.text, kMaxArgumentDepth, &notes);
    ASSERT_TRUE(value) << c.text;
    EXPECT_EQ(*value, nlohmann::json::parse(c.text)) << c.text;
    EXPECT_EQ(wide_at(notes, c.path), c.noted) << c.text;
  }
}

TEST(ParseBounded, NotesMemberNamesGivenTwiceObjectByObject) {
  SourceNotes notes;
  auto value = parse_bounded(
      R"({"a":1,"b":{"x":1,"y":2,"x":3,"x":4,"y":5},"a":2,"c":[{"z":1,"z":2}],"d":{"q":1}})",
      kMaxArgumentDepth, &notes);
  ASSERT_TRUE(value);
  // The value keeps the last of each, as the standard parser does.
  EXPECT_EQ(value->at("a"), 2);
  EXPECT_EQ(value->at("b"), (nlohmann::json{{"x", 4}, {"y", 5}}));
  EXPECT_EQ(notes.repeated_names(), (std::vector<std::string>{"a"}));
  ASSERT_NE(notes.member("b"), nullptr);
  EXPECT_EQ(notes.member("b")->repeated_names(), (std::vector<std::string>{"x", "x", "y"}));
  ASSERT_NE(notes.member("c"), nullptr);
  ASSERT_NE(notes.member("c")->element(0), nullptr);
  EXPECT_EQ(notes.member("c")->element(0)->repeated_names(), (std::vector<std::string>{"z"}));
  // Where nothing was noted there are no notes at all.
  EXPECT_EQ(notes.member("d"), nullptr);
  EXPECT_EQ(notes.member("a"), nullptr);

  // An object given again replaces the earlier one together with its notes.
  ASSERT_TRUE(parse_bounded(R"({"o":{"k":1,"k":2},"o":{"k":3}})", kMaxArgumentDepth, &notes));
  EXPECT_EQ(notes.repeated_names(), (std::vector<std::string>{"o"}));
  EXPECT_EQ(notes.member("o"), nullptr);
}

TEST(ParseBounded, NotesStartAfreshAndNothingNotedIsEmpty) {
  SourceNotes notes;
  ASSERT_TRUE(parse_bounded(R"({"k":1,"k":99999999999999999999})", kMaxArgumentDepth, &notes));
  EXPECT_FALSE(notes.empty());
  ASSERT_TRUE(parse_bounded(R"({"k":[1,2.5,"s",{"a":null}],"n":-5})", kMaxArgumentDepth, &notes));
  EXPECT_TRUE(notes.empty());
  // A text that is refused leaves nothing noted.
  EXPECT_FALSE(parse_bounded(R"({"k":99999999999999999999,"k":)", kMaxArgumentDepth, &notes));
  EXPECT_TRUE(notes.empty());
  // An integer literal beyond what a double holds is no JSON for this reader.
  EXPECT_FALSE(parse_bounded("1" + std::string(400, '0'), kMaxArgumentDepth, &notes));
  // Wiping forgets everything.
  ASSERT_TRUE(parse_bounded(R"([99999999999999999999])", kMaxArgumentDepth, &notes));
  notes.wipe();
  EXPECT_TRUE(notes.empty());
  EXPECT_EQ(notes.element(0), nullptr);
}

TEST(ParseBounded, NotingKeepsTheDepthBound) {
  SourceNotes notes;
  std::string deep = std::string(kMaxArgumentDepth, '[') + "99999999999999999999" +
                     std::string(kMaxArgumentDepth, ']');
  ASSERT_TRUE(parse_bounded(deep, kMaxArgumentDepth, &notes));
  const SourceNotes* at = &notes;
  for (std::size_t i = 1; i < kMaxArgumentDepth; ++i) {
    at = at->element(0);
    ASSERT_NE(at, nullptr) << i;
  }
  EXPECT_EQ(wide_at(*at, {"0"}), "99999999999999999999");
  deep = "[" + deep + "]";
  EXPECT_FALSE(parse_bounded(deep, kMaxArgumentDepth, &notes));
  EXPECT_TRUE(notes.empty());
}

}  // namespace
}  // namespace quelt::json
