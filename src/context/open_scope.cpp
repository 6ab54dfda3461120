#include "context/open_scope.hpp"

#include <array>
#include <cstddef>

namespace quelt::context {
namespace {

// The alternatives of the pattern, in its order; each is followed by `\w+` in the pattern.
constexpr std::array<std::string_view, 7> kPrefixes = {"mailto:",
                                                       "tel:",
                                                       "http://",
                                                       "https://",
                                                       "quelt-mail://",
                                                       "ms-settings:",
                                                       "x-apple.systempreferences:"};

bool is_word_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// ECMAScript's `.` stops at line terminators; on bytes those are LF and CR.
bool is_line_break(char c) { return c == '\n' || c == '\r'; }

}  // namespace

bool matches_open_scope(std::string_view target) {
  for (const std::string_view prefix : kPrefixes) {
    if (!target.starts_with(prefix)) {
      continue;
    }
    const std::string_view rest = target.substr(prefix.size());
    // `\w+` takes at least the first character, `.+` at least one more; both refuse line
    // breaks, and every later character belongs to one of them.
    if (rest.size() < 2 || !is_word_character(rest.front())) {
      continue;
    }
    bool clean = true;
    for (const char c : rest) {
      if (is_line_break(c)) {
        clean = false;
        break;
      }
    }
    if (clean) {
      return true;
    }
  }
  return false;
}

}  // namespace quelt::context
