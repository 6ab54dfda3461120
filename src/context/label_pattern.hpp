#pragma once
// A compiled shell wildcard pattern for window and web-view labels: "*" matches any run of
// characters, "?" exactly one, "[abc]", "[a-z]" and "[!a-z]" one character of (or outside) a
// class. Everything else matches itself, case-sensitively, and the pattern must match the
// whole label. Characters are Unicode scalar values; invalid UTF-8 counts byte by byte.
//
// Immutable after compile(); safe to share between threads.

#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace quelt::context {

class LabelPattern {
 public:
  // Fails for an empty pattern, an unclosed "[" and a class with a reversed range.
  static Result<LabelPattern> compile(std::string_view text);

  bool matches(std::string_view label) const;
  const std::string& text() const { return text_; }

 private:
  struct Range {
    char32_t first;
    char32_t last;
  };
  struct Token {
    enum class Kind { kLiteral, kAnyOne, kAnyRun, kClass };
    Kind kind = Kind::kLiteral;
    char32_t literal = 0;
    bool negated = false;
    std::vector<Range> ranges;
  };

  bool token_matches(const Token& token, char32_t c) const;

  std::string text_;
  std::vector<Token> tokens_;
};

}  // namespace quelt::context
