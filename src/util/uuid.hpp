#pragma once
// UUIDs as 16 bytes, and their text forms.
//
// Accepted texts, hexadecimal digits in either letter case:
//   hyphenated  36  8-4-4-4-12 digits joined by "-"
//   plain       32  32 digits
//   braced      38  the hyphenated form between "{" and "}"
//   URN         45  "urn:uuid:" (any letter case) followed by the hyphenated form
// Anything else fails (kind kInvalidInput) with a text that names the fault; positions count
// characters from 1:
//   "invalid character: expected [0-9a-fA-F-], found `<c>` at <position>"
//   "invalid group count: expected 5, found <n>"
//   "invalid group length in group <g>: expected <e>, found <f>"   (groups count from 1)
//   "invalid length: expected 32, 36, 38 or 45 characters, found <n>"   (digits without hyphens)
//
// Written forms: hyphenated lowercase (36) and plain lowercase (32, used in file names).
// Pure functions; safe on any thread.

#include <array>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace quelt {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  // "0123abcd-..." : 36 lowercase characters.
  std::string hyphenated() const;
  // "0123abcd..." : 32 lowercase hexadecimal digits, no hyphens.
  std::string plain() const;

  friend auto operator<=>(const Uuid&, const Uuid&) = default;
};

Result<Uuid> parse_uuid(std::string_view text);

}  // namespace quelt
