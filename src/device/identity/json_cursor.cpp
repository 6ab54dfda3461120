/*
 * Reads JSON text in place with a single forward position, at_, shared by all the read methods.
 * Each reader starts on the first character of its token and, on success, leaves at_ just past it;
 * on failure the position serves to report line and column. skip_value validates and steps over a
 * whole value of any shape, while describe_value names the kind of value found, for use in
 * messages. Strings can be decoded into a buffer or, with a null pointer, merely checked. Numbers
 * are first checked as text and converted only when a floating-point one has to be described.
 */
#include "device/identity/json_cursor.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "util/utf8.hpp"

namespace quelt::device::detail {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// from_chars reports both overflow and underflow as out of range; the decimal order of
// magnitude of the written number tells them apart.
bool exceeds_double(std::string_view number) {
  if (!number.empty() && number.front() == '-') {
    number.remove_prefix(1);
  }
  std::string_view mantissa = number;
  long long exponent = 0;
  if (const auto e = number.find_first_of("eE"); e != std::string_view::npos) {
    mantissa = number.substr(0, e);
    std::string_view digits = number.substr(e + 1);
    const bool negative = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
      digits.remove_prefix(1);
    }
    for (const char c : digits) {
      // Capped at a thousand million so that a very long exponent cannot overflow the integer; a
      // double's range ends long before that.
      exponent = std::min(exponent * 10 + (c - '0'), 1'000'000'000LL);
    }
    exponent = negative ? -exponent : exponent;
  }
  const auto point = mantissa.find('.');
  const std::string_view whole = mantissa.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : mantissa.substr(point + 1);
  // The power of ten of the first nonzero digit: 123.4 gives 3 - 0 - 1 = 2, and 0.005, with two
  // zeros after the point, gives -2 - 1 = -3.
  long long order = 0;
  if (const auto first = whole.find_first_not_of('0'); first != std::string_view::npos) {
    order = static_cast<long long>(whole.size() - first) - 1;
  } else if (const auto nonzero = fraction.find_first_not_of('0');
             nonzero != std::string_view::npos) {
    order = -static_cast<long long>(nonzero) - 1;
  } else {
    return false;  // zero
  }
  // The sign is enough because the caller asks only about numbers already known to be out of
  // range, which lie near 10^308 and above or near 10^-308 and below. 1e400 gives 0 + 400, too
  // large; 0.001e-400 gives -3 - 400, too small.
  return order + exponent > 0;
}

}  // namespace

// Skips the four JSON whitespace characters and returns the next one without consuming it, so at_
// stands on that character afterwards. An empty result means the end of the text.
std::optional<char> JsonCursor::peek_after_space() {
  while (at_ < text_.size()) {
    const char c = text_[at_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
      return c;
    }
    ++at_;
  }
  return std::nullopt;
}

Error JsonCursor::error_at(std::size_t offset, std::string_view message) const {
  offset = std::min(offset, text_.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return Error{ErrorKind::kInvalidInput,
               fmt::format("{} at line {} column {}", message, line, offset - line_start + 1)};
}

// Compares character by character so that at_ stops at the first mismatch. What follows the word
// is not examined: "nullx" passes as null and leaves the "x" to the next read.
Status JsonCursor::read_literal(std::string_view word) {
  for (const char expected : word) {
    if (at_ == text_.size()) {
      return fail_here("EOF while parsing a value");
    }
    if (text_[at_] != expected) {
      return fail_here("expected ident");
    }
    ++at_;
  }
  return {};
}

Result<char32_t> JsonCursor::read_hex_escape() {
  // With fewer than four characters left the position moves to the end, so the failure is raised
  // there and not at the first digit.
  if (text_.size() - at_ < 4) {
    at_ = text_.size();
    return fail_here("EOF while parsing a string");
  }
  char32_t value = 0;
  for (int i = 0; i < 4; ++i, ++at_) {
    const int digit = hex_value(text_[at_]);
    if (digit < 0) {
      return fail_here("invalid escape");
    }
    // Each digit shifts the earlier ones up by four bits, so "00e9" builds 0xE9.
    value = (value << 4U) | static_cast<char32_t>(digit);
  }
  return value;
}

// Expects at_ on the backslash and keeps that position in start, so that surrogate failures point
// at the whole escape and not at its last digit. A null out checks the escape without storing it.
Status JsonCursor::read_escape(std::string* out) {
  const std::size_t start = at_;
  ++at_;  // the backslash
  if (at_ == text_.size()) {
    return fail_here("EOF while parsing a string");
  }
  char decoded = 0;
  switch (text_[at_]) {
    case '"':
      decoded = '"';
      break;
    case '\\':
      decoded = '\\';
      break;
    case '/':
      decoded = '/';
      break;
    case 'b':
      decoded = '\b';
      break;
    case 'f':
      decoded = '\f';
      break;
    case 'n':
      decoded = '\n';
      break;
    case 'r':
      decoded = '\r';
      break;
    case 't':
      decoded = '\t';
      break;
    case 'u': {
      ++at_;
      auto unit = read_hex_escape();
      if (!unit) {
        return fail(unit.error());
      }
      char32_t scalar = *unit;
      // A trailing surrogate cannot come first, since it has no meaning without a leading one
      // before it.
      if (scalar >= 0xDC00 && scalar <= 0xDFFF) {
        return fail_at(start, "invalid unicode code point");
      }
      if (scalar >= 0xD800 && scalar <= 0xDBFF) {
        // A leading surrogate must be followed at once by an escaped trailing one.
        for (const char expected : {'\\', 'u'}) {
          if (at_ == text_.size()) {
            return fail_here("EOF while parsing a string");
          }
          if (text_[at_] != expected) {
            return fail_here("unexpected end of hex escape");
          }
          ++at_;
        }
        auto low = read_hex_escape();
        if (!low) {
          return fail(low.error());
        }
        if (*low < 0xDC00 || *low > 0xDFFF) {
          return fail_at(start, "lone leading surrogate in hex escape");
        }
        // Each surrogate carries ten bits, offset by 0x10000. For D83D DE00: (0x3D << 10) + 0x200
        // = 0xF600, and adding 0x10000 gives 0x1F600.
        scalar = 0x10000 + ((scalar - 0xD800) << 10U) + (*low - 0xDC00);
      }
      if (out != nullptr) {
        utf8::append_scalar(*out, scalar);
      }
      // Returns here because read_hex_escape has already moved past the digits; the shared step
      // below would swallow one more character.
      return {};
    }
    default:
      return fail_here("invalid escape");
  }
  ++at_;
  if (out != nullptr) {
    out->push_back(decoded);
  }
  return {};
}

// Appends to out as it goes, so after a failure out may hold the part decoded so far.
Status JsonCursor::read_string(std::string* out) {
  ++at_;  // the opening quote
  while (true) {
    if (at_ == text_.size()) {
      return fail_here("EOF while parsing a string");
    }
    // Plain char may be signed, in which case bytes from 0x80 up would be negative and be taken
    // for control characters below.
    const auto byte = static_cast<unsigned char>(text_[at_]);
    if (byte == '"') {
      ++at_;
      return {};
    }
    if (byte == '\\') {
      if (auto escaped = read_escape(out); !escaped) {
        return escaped;
      }
    } else if (byte < 0x20) {
      return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
    } else if (byte < 0x80) {
      if (out != nullptr) {
        out->push_back(static_cast<char>(byte));
      }
      ++at_;
    } else {
      // Multi-byte UTF-8 is validated as a whole scalar and copied unchanged. The position
      // advances only on success, so a failure points at the sequence's first byte.
      std::size_t next = at_;
      if (!utf8::next_scalar(text_, next)) {
        return fail_here("invalid unicode code point");
      }
      if (out != nullptr) {
        out->append(text_.substr(at_, next - at_));
      }
      at_ = next;
    }
  }
}

// Serves both fraction and exponent; a sign is accepted only for the exponent. At least one digit
// must follow, so "1." and "1e+" fail.
Status JsonCursor::read_digits_after(bool exponent) {
  ++at_;  // the '.', 'e' or 'E'
  if (exponent && at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) {
    ++at_;
  }
  if (at_ == text_.size()) {
    return fail_here("EOF while parsing a value");
  }
  if (!is_digit(text_[at_])) {
    return fail_here("invalid number");
  }
  while (at_ < text_.size() && is_digit(text_[at_])) {
    ++at_;
  }
  return {};
}

// The caller must have seen a "-" or a digit at at_, because the first character is read without
// an end check.
Result<NumberText> JsonCursor::read_number() {
  const std::size_t start = at_;
  if (text_[at_] == '-') {
    ++at_;
  }
  if (at_ == text_.size()) {
    return fail_here("EOF while parsing a value");
  }
  // A leading zero must stand alone: "0" and "0.5" pass, "01" fails at the "1".
  if (text_[at_] == '0') {
    ++at_;
    if (at_ < text_.size() && is_digit(text_[at_])) {
      return fail_here("invalid number");
    }
  } else if (is_digit(text_[at_])) {
    while (at_ < text_.size() && is_digit(text_[at_])) {
      ++at_;
    }
  } else {
    return fail_here("invalid number");
  }
  // Records how the number is written, not its value: "1e2" and "1.0" both count as non-integers.
  bool integer = true;
  if (at_ < text_.size() && text_[at_] == '.') {
    integer = false;
    if (auto digits = read_digits_after(false); !digits) {
      return fail(digits.error());
    }
  }
  if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
    integer = false;
    if (auto digits = read_digits_after(true); !digits) {
      return fail(digits.error());
    }
  }
  // The text is a view into the input, so it must not outlive it.
  return NumberText{text_.substr(start, at_ - start), integer};
}

Result<std::string> JsonCursor::describe_number(const NumberText& number, std::size_t start) const {
  // Integers are shown exactly as written, whatever their length, without conversion or range
  // check.
  if (number.integer) {
    return fmt::format("integer `{}`", number.text);
  }
  double value = 0;
  const char* const end = number.text.data() + number.text.size();
  const auto parsed = std::from_chars(number.text.data(), end, value);
  if (parsed.ec == std::errc::result_out_of_range) {
    if (exceeds_double(number.text)) {
      return fail_at(start, "number out of range");
    }
    // from_chars leaves value untouched when out of range, so an underflow is set to zero by hand,
    // keeping the sign: "-1e-400" is described as -0.0.
    value = number.text.front() == '-' ? -0.0 : 0.0;
  }
  std::string shown = fmt::format("{}", value);
  // fmt prints a whole double without a point, so 2.0 comes out as "2" and gets ".0" to set it
  // apart from an integer. A point or an exponent, as in "1e+20", already does that.
  if (shown.find_first_of(".eni") == std::string::npos) {
    shown += ".0";
  }
  return fmt::format("floating point `{}`", shown);
}

// Walks nested containers with an explicit stack instead of recursion, so deep nesting grows the
// vector and not the call stack. For {"a":[1,2]} it pushes true, reads the key, pushes false,
// skips 1 and 2, then pops twice and returns.
Status JsonCursor::skip_value() {
  // One entry per open array (false) or object (true).
  std::vector<bool> open;
  // After "{" or ",": a key and its colon.
  const auto read_member_key = [this]() -> Status {
    const auto c = peek_after_space();
    if (!c) {
      return fail_here("EOF while parsing an object");
    }
    if (*c != '"') {
      return fail_here("key must be a string");
    }
    if (auto key = read_string(nullptr); !key) {
      return key;
    }
    const auto colon = peek_after_space();
    if (!colon) {
      return fail_here("EOF while parsing an object");
    }
    if (*colon != ':') {
      return fail_here("expected `:`");
    }
    ++at_;
    return {};
  };

  while (true) {
    // A value starts here.
    auto c = peek_after_space();
    if (!c) {
      return fail_here("EOF while parsing a value");
    }
    Status scalar;
    switch (*c) {
      case '[':
      case '{': {
        const bool object = *c == '{';
        ++at_;
        const auto first = peek_after_space();
        if (!first) {
          return fail_here(object ? "EOF while parsing an object" : "EOF while parsing a list");
        }
        if (*first == (object ? '}' : ']')) {
          ++at_;  // empty: a complete value
          // Leaves the switch with nothing pushed, so the empty container is handled below like a
          // finished scalar.
          break;
        }
        open.push_back(object);
        if (object) {
          scalar = read_member_key();
          if (!scalar) {
            return scalar;
          }
        }
        // Back to the outer loop, where the first element, or the first member's value, is read as
        // a new value.
        continue;
      }
      case '"':
        scalar = read_string(nullptr);
        break;
      case 't':
        scalar = read_literal("true");
        break;
      case 'f':
        scalar = read_literal("false");
        break;
      case 'n':
        scalar = read_literal("null");
        break;
      default:
        if (*c == '-' || is_digit(*c)) {
          if (auto number = read_number(); !number) {
            scalar = fail(number.error());
          }
          break;
        }
        return fail_here("expected value");
    }
    if (!scalar) {
      return scalar;
    }
    // A value is complete: close what it completes, or go on to the next element or member.
    while (true) {
      // No container is open, so the outermost value is done. Text after it is neither consumed
      // nor checked.
      if (open.empty()) {
        return {};
      }
      const bool object = open.back();
      const char close = object ? '}' : ']';
      c = peek_after_space();
      if (!c) {
        return fail_here(object ? "EOF while parsing an object" : "EOF while parsing a list");
      }
      if (*c == close) {
        ++at_;
        // The closed container is itself a finished value, so the inner loop runs again for its
        // parent. This is how "]]}" unwinds.
        open.pop_back();
        continue;
      }
      if (*c != ',') {
        return fail_here(object ? "expected `,` or `}`" : "expected `,` or `]`");
      }
      ++at_;
      const auto next = peek_after_space();
      // Refuses "[1,]" and the object equivalent. If the text ends here instead, the next read
      // reports that.
      if (next && *next == close) {
        return fail_here("trailing comma");
      }
      if (object) {
        if (auto key = read_member_key(); !key) {
          return key;
        }
      }
      // Leaves only the inner loop; the outer one then reads the next element or the value after
      // the key just read.
      break;
    }
  }
}

// Scalars are read to their end, so a malformed one fails here. Arrays and objects are named from
// their opening bracket alone, with at_ left on it and their contents unchecked.
Result<std::string> JsonCursor::describe_value() {
  const auto c = peek_after_space();
  if (!c) {
    return fail_here("EOF while parsing a value");
  }
  // Taken after the whitespace, so that an out-of-range number is reported at its first character
  // even though at_ has moved past it by then.
  const std::size_t start = at_;
  switch (*c) {
    case 'n':
      if (auto word = read_literal("null"); !word) return fail(word.error());
      return std::string("null");
    case 't':
      if (auto word = read_literal("true"); !word) return fail(word.error());
      return std::string("boolean `true`");
    case 'f':
      if (auto word = read_literal("false"); !word) return fail(word.error());
      return std::string("boolean `false`");
    case '"':
      if (auto text = read_string(nullptr); !text) return fail(text.error());
      return std::string("string");
    case '[':
      return std::string("array");
    case '{':
      return std::string("object");
    default:
      break;
  }
  if (*c == '-' || is_digit(*c)) {
    auto number = read_number();
    if (!number) {
      return fail(number.error());
    }
    return describe_number(*number, start);
  }
  return fail_here("expected value");
}

}  // namespace quelt::device::detail
