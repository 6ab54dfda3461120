#pragma once
// A strict, non-recursive JSON reader over a byte string, one token at a time; the lexical half
// of the identity record reader (stored_identity_reader.cpp holds the record's rules).
//
// Grammar: RFC 8259. White space is space, tab, line feed and carriage return only; strings must
// be valid UTF-8 without raw control characters, and \u escapes must pair their surrogates.
//
// Every failure is an Error (kind kInvalidInput) whose text ends with " at line L column C":
// L counts line feeds from 1, C counts bytes from 1 within that line and names the byte where
// reading stopped (one past the last byte when the text ended early).
//
// Nothing here copies a string unless asked to (read_string with an output), and no number's
// text is copied: the callers read secret bytes straight out of the caller's text.
// Not thread-safe: one cursor per reading.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace quelt::device::detail {

// A number as written, checked against the grammar.
struct NumberText {
  std::string_view text;
  bool integer = false;  // no fraction and no exponent
};

class JsonCursor {
 public:
  explicit JsonCursor(std::string_view text) : text_(text) {}

  // Skips white space; the byte that follows, or none at the end of the text.
  std::optional<char> peek_after_space();
  void advance() { ++at_; }
  std::size_t offset() const { return at_; }

  // `message` with the position suffix of the byte at `offset`.
  Error error_at(std::size_t offset, std::string_view message) const;
  std::unexpected<Error> fail_at(std::size_t offset, std::string_view message) const {
    return fail(error_at(offset, message));
  }
  std::unexpected<Error> fail_here(std::string_view message) const { return fail_at(at_, message); }

  // Each of these starts at the value's first byte (after white space) and ends after it.
  // "true", "false" or "null", the first letter already checked by the caller.
  Status read_literal(std::string_view word);
  // A string; its decoded text is appended to `out` when one is given.
  Status read_string(std::string* out);
  // A number's text (starts with '-' or a digit).
  Result<NumberText> read_number();
  // Any one value of any nesting, dropped; an explicit stack instead of recursion, so that no
  // nesting depth can exhaust the call stack.
  Status skip_value();

  // The value that starts here, described for a type error ("null", "boolean `true`",
  // "integer `7`", "floating point `1.5`", "string", "array", "object"). Scalars are read to their
  // end so that a malformed one is reported as such; arrays and objects are left unread. A
  // string's text is never quoted: in an identity record any string may hold key material.
  Result<std::string> describe_value();
  // The description of a number already read; fails when a fraction or exponent form lies
  // beyond the range of a double ("number out of range"). `start` is where it began.
  Result<std::string> describe_number(const NumberText& number, std::size_t start) const;

 private:
  Result<char32_t> read_hex_escape();
  Status read_escape(std::string* out);
  // The digits of a fraction (after '.') or an exponent (after 'e', with an optional sign).
  Status read_digits_after(bool exponent);

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace quelt::device::detail
