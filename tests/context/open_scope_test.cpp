#include "context/open_scope.hpp"

#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "context/context.hpp"

namespace quelt::context {
namespace {

struct ScopeCase {
  std::string target;
  bool admitted;
};

// The linear matcher must answer what the configured pattern answers.
TEST(OpenScope, AgreesWithThePatternOnEveryCase) {
  const std::vector<ScopeCase> cases = {
      {"https://example.invalid/page", true},
      {"http://a.b", true},
      {"https://ab", true},
      {"https://a", false},           // a word character, then nothing further
      {"https://-a.invalid", false},  // no word character after the scheme
      {"https://_x", true},
      {"mailto:ab", true},
      {"mailto:a", false},
      {"mailto:a b", true},
      {"tel:12", true},
      {"quelt-mail://open/x", true},
      {"ms-settings:notifications", true},
      {"x-apple.systempreferences:com.apple", true},
      {"x-applexsystempreferences:com", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"HTTPS://example.invalid", false},
      {" https://example.invalid", false},
      {"https://example.invalid/\nnext", false},
      {"https://example.invalid/\rnext", false},
      {"https://ex\xC3\xA4mple", true},
      {"", false},
      {"https://", false},
  };
  const std::regex pattern(std::string(kShellOpenScope), std::regex::ECMAScript);
  for (const auto& [target, admitted] : cases) {
    EXPECT_EQ(matches_open_scope(target), admitted) << target;
    EXPECT_EQ(std::regex_match(target, pattern), admitted) << "pattern disagrees: " << target;
  }
}

// A recursive matcher overflows its stack on a link this long; this one answers in one pass.
TEST(OpenScope, AOneMebibyteLinkIsDecidedWithoutRecursion) {
  std::string link = "https://example.invalid/";
  link.append(std::size_t{1} << 20, 'a');
  EXPECT_TRUE(matches_open_scope(link));
  link.back() = '\n';
  EXPECT_FALSE(matches_open_scope(link));
}

}  // namespace
}  // namespace quelt::context
