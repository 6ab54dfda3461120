// The Bidi rule over processed domains, condition by condition.

#include "url/bidi_rule.hpp"

#include <gtest/gtest.h>

namespace quelt::url {
namespace {

struct BidiCase {
  const char* domain;
  bool passes;
};

TEST(BidiRule, EachConditionAndTheLetterDigitHyphenLabels) {
  const BidiCase cases[] = {
      // No right-to-left text: nothing to check.
      {"a.b", true},
      {"1-.-", true},
      {"\u00E4-", true},
      // Right-to-left labels.
      {"\u05D0\u05D1", true},
      {"\u05D01", true},
      {"\u05D0\u0301", true},    // ends in R and a nonspacing mark
      {"\u0627\u0661", true},    // AL then AN
      {"1\u05D0", false},        // 1: must start with L, R or AL
      {"\u0661", false},         // 1: AN alone
      {"\u05D0a", false},        // 2: no L in a right-to-left label
      {"\u05D0-", false},        // 3: must end in R, AL, EN or AN
      {"\u05D01\u0661", false},  // 4: not both EN and AN
      // Left-to-right labels beside right-to-left text.
      {"\u00E4.\u05D0", true},
      {"\u00E41.\u05D0", true},
      {"a\u05D0", false},         // 5: no R in a left-to-right label
      {"\u00E4-.\u05D0", false},  // 6: must end in L or EN
      // Plain letter-digit-hyphen labels pass, unless a digit starts one after right-to-left.
      {"1.\u05D0", true},
      {"a-.\u05D0", true},
      {"\u05D0.a1", true},
      {"\u05D0..a", true},
      {"\u05D0.1a", false},
      {"\u05D0.b.1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(satisfies_bidi_rule(c.domain), c.passes) << c.domain;
  }
}

}  // namespace
}  // namespace quelt::url
