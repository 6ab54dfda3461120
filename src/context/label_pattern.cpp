/*
 * Compiles a wildcard pattern into tokens once, then runs labels against them. Pattern and label
 * pass through the same decoding, so "?" takes one character however many bytes it has. Matching
 * walks tokens and characters with two indices, handles runs itself and leaves the tokens that
 * take exactly one character to token_matches().
 */
#include "context/label_pattern.hpp"

#include <cstddef>
#include <utility>

namespace quelt::context {
namespace {

// Decodes UTF-8 into scalar values; a byte that starts no valid sequence stands for itself
// (as a value above U+10FFFF, so it never equals a real character).
std::u32string decode(std::string_view text) {
  std::u32string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
      length = 1;
      value = lead;
    } else if ((lead & 0xE0U) == 0xC0U) {
      length = 2;
      value = lead & 0x1FU;
      minimum = 0x80;
    } else if ((lead & 0xF0U) == 0xE0U) {
      length = 3;
      value = lead & 0x0FU;
      minimum = 0x800;
    } else if ((lead & 0xF8U) == 0xF0U) {
      length = 4;
      value = lead & 0x07U;
      minimum = 0x10000;
    }
    // Length stays 0 for a stray continuation byte or a lead of 0xF8 and above. The size check
    // keeps a sequence cut off by the end of the text from being read past it.
    bool valid = length > 0 && i + length <= text.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0U) == 0x80U;
      value = (value << 6U) | (next & 0x3FU);
    }
    // The minimum refuses overlong forms: C0 AF gives 0x2F, below 0x80, so it becomes 0x1100C0 and
    // 0x1100AF instead of "/".
    valid = valid && value >= minimum && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
    if (!valid) {
      out.push_back(0x110000U + lead);
      // Skip one byte only, so a valid character right after the bad byte is still decoded.
      ++i;
      continue;
    }
    out.push_back(value);
    i += length;
  }
  return out;
}

}  // namespace

Result<LabelPattern> LabelPattern::compile(std::string_view text) {
  if (text.empty()) {
    return fail("empty label pattern");
  }
  const std::u32string chars = decode(text);
  LabelPattern pattern;
  pattern.text_ = std::string(text);
  for (std::size_t i = 0; i < chars.size(); ++i) {
    Token token;
    switch (chars[i]) {
      case U'*':
        token.kind = Token::Kind::kAnyRun;
        break;
      case U'?':
        token.kind = Token::Kind::kAnyOne;
        break;
      case U'[': {
        token.kind = Token::Kind::kClass;
        std::size_t j = i + 1;
        if (j < chars.size() && chars[j] == U'!') {
          token.negated = true;
          ++j;
        }
        // A "]" right after the opening (and its "!") is a member, not the end.
        const std::size_t first_member = j;
        while (j < chars.size() && (chars[j] != U']' || j == first_member)) {
          char32_t low = chars[j];
          char32_t high = low;
          // A "-" makes a range only between two members: "[a-]" holds "a" and "-".
          if (j + 2 < chars.size() && chars[j + 1] == U'-' && chars[j + 2] != U']') {
            high = chars[j + 2];
            j += 2;
          }
          if (high < low) {
            return fail("reversed range in label pattern: " + pattern.text_);
          }
          token.ranges.push_back({low, high});
          ++j;
        }
        if (j >= chars.size()) {
          return fail("unclosed class in label pattern: " + pattern.text_);
        }
        // Stop on the "]"; the outer loop's increment steps past it.
        i = j;
        break;
      }
      default:
        token.literal = chars[i];
        break;
    }
    pattern.tokens_.push_back(std::move(token));
  }
  return pattern;
}

bool LabelPattern::token_matches(const Token& token, char32_t c) const {
  switch (token.kind) {
    case Token::Kind::kLiteral:
      return token.literal == c;
    case Token::Kind::kAnyOne:
      return true;
    case Token::Kind::kClass: {
      bool inside = false;
      for (const auto& range : token.ranges) {
        inside = inside || (c >= range.first && c <= range.last);
      }
      return inside != token.negated;
    }
    case Token::Kind::kAnyRun:
      break;
  }
  return false;
}

bool LabelPattern::matches(std::string_view label) const {
  const std::u32string chars = decode(label);
  // Greedy matching with one backtrack point: the last "*" seen.
  std::size_t t = 0;
  std::size_t c = 0;
  // The token count as index means no "*" has been seen yet.
  std::size_t star_token = tokens_.size();
  std::size_t star_char = 0;
  while (c < chars.size()) {
    if (t < tokens_.size() && tokens_[t].kind == Token::Kind::kAnyRun) {
      star_token = t++;
      star_char = c;
    } else if (t < tokens_.size() && token_matches(tokens_[t], chars[c])) {
      ++t;
      ++c;
    } else if (star_token < tokens_.size()) {
      // Let the last "*" take one more character and retry behind it. For "*ab" on "aab", "b"
      // fails at index 1, so matching restarts there and succeeds.
      t = star_token + 1;
      c = ++star_char;
    } else {
      return false;
    }
  }
  // Trailing runs may match nothing, so "a*" accepts "a".
  while (t < tokens_.size() && tokens_[t].kind == Token::Kind::kAnyRun) {
    ++t;
  }
  return t == tokens_.size();
}

}  // namespace quelt::context
