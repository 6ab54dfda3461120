/*
 * Runs glob-style label patterns through compile and matches, covering both accepted syntax and
 * refused patterns. A label must match as a whole, and compile yields nothing for a pattern it
 * cannot accept.
 */
#include "context/label_pattern.hpp"

#include <gtest/gtest.h>

namespace quelt::context {
namespace {

TEST(LabelPattern, MatchesWholeLabelsCaseSensitively) {
  struct Case {
    std::string_view pattern;
    std::string_view label;
    bool matches;
  };
  // A star also matches nothing, so "win-*" accepts "win-". Inside brackets, a closing bracket in
  // first place and a hyphen in last place stand for themselves.
  const Case cases[] = {
      {"main", "main", true},   {"main", "Main", false},    {"main", "main2", false},
      {"main", "xmain", false}, {"main", "", false},        {"*", "", true},
      {"*", "anything", true},  {"win-*", "win-", true},    {"win-*", "win-7", true},
      {"win-*", "wi", false},   {"*-tab", "a-b-tab", true}, {"*-tab", "a-b-tab-x", false},
      {"a*b*c", "abbbc", true}, {"a*b*c", "acb", false},    {"?", "x", true},
      {"?", "", false},         {"?", "ü", true},  // one character, two bytes
      {"m?in", "main", true},   {"[mn]ain", "nain", true},  {"[mn]ain", "rain", false},
      {"[a-c]1", "b1", true},   {"[a-c]1", "d1", false},    {"[!a-c]1", "d1", true},
      {"[!a-c]1", "a1", false}, {"[]]", "]", true},         {"[!]]", "]", false},
      {"[a-]", "-", true},
  };
  for (const auto& c : cases) {
    auto pattern = LabelPattern::compile(c.pattern);
    ASSERT_TRUE(pattern) << c.pattern;
    EXPECT_EQ(pattern->matches(c.label), c.matches) << c.pattern << " vs " << c.label;
  }
}

TEST(LabelPattern, RefusesPatternsThatCannotBeCompiled) {
  // These are an empty pattern, two unclosed brackets and a reversed range. An empty label, by
  // contrast, is valid input and matches "*".
  for (std::string_view text : {"", "[abc", "main[", "[z-a]"}) {
    EXPECT_FALSE(LabelPattern::compile(text)) << text;
  }
}

}  // namespace
}  // namespace quelt::context
