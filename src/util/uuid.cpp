#include "util/uuid.hpp"

#include <fmt/format.h>

#include "util/utf8.hpp"

namespace quelt {
namespace {

constexpr std::string_view kUrnPrefix = "urn:uuid:";
constexpr std::size_t kGroupLengths[5] = {8, 4, 4, 4, 12};
constexpr char kHexDigits[] = "0123456789abcdef";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool starts_with_urn_prefix(std::string_view text) {
  if (text.size() < kUrnPrefix.size()) {
    return false;
  }
  for (std::size_t i = 0; i < kUrnPrefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    if (c != kUrnPrefix[i]) {
      return false;
    }
  }
  return true;
}

// Length in bytes of the character that starts at `text[at]`; a byte that starts no valid
// UTF-8 sequence counts as one character of its own.
std::size_t character_length(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  if (length > 1 && at + length <= text.size() && utf8::is_valid(text.substr(at, length))) {
    return length;
  }
  return 1;
}

std::unexpected<Error> invalid_character(std::string_view text, std::size_t at) {
  std::size_t position = 1;
  for (std::size_t i = 0; i < at; i += character_length(text, i)) {
    ++position;
  }
  const std::string_view shown = text.substr(at, character_length(text, at));
  return fail(fmt::format("invalid character: expected [0-9a-fA-F-], found `{}` at {}",
                          utf8::is_valid(shown) ? std::string(shown) : "\xEF\xBF\xBD", position));
}

}  // namespace

std::string Uuid::hyphenated() const {
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      out.push_back('-');
    }
    out.push_back(kHexDigits[bytes[i] >> 4]);
    out.push_back(kHexDigits[bytes[i] & 0x0F]);
  }
  return out;
}

std::string Uuid::plain() const {
  std::string out;
  out.reserve(32);
  for (const std::uint8_t byte : bytes) {
    out.push_back(kHexDigits[byte >> 4]);
    out.push_back(kHexDigits[byte & 0x0F]);
  }
  return out;
}

Result<Uuid> parse_uuid(std::string_view text) {
  // The URN prefix and the braces wrap the hyphenated form; strip them and remember where the
  // body starts, so that positions refer to the caller's text.
  std::size_t body_start = 0;
  std::size_t body_size = text.size();
  bool wrapped = false;
  if (starts_with_urn_prefix(text)) {
    body_start = kUrnPrefix.size();
    body_size -= body_start;
    wrapped = true;
  } else if (text.size() >= 2 && text.front() == '{' && text.back() == '}') {
    body_start = 1;
    body_size -= 2;
    wrapped = true;
  }
  const std::string_view body = text.substr(body_start, body_size);

  std::size_t hyphens = 0;
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '-') {
      ++hyphens;
    } else if (hex_value(body[i]) < 0) {
      return invalid_character(text, body_start + i);
    }
  }

  std::string digits;
  if (hyphens == 0) {
    if (wrapped) {
      return fail("invalid group count: expected 5, found 1");
    }
    if (body.size() != 32) {
      return fail(fmt::format("invalid length: expected 32, 36, 38 or 45 characters, found {}",
                              body.size()));
    }
    digits = body;
  } else {
    if (hyphens + 1 != 5) {
      return fail(fmt::format("invalid group count: expected 5, found {}", hyphens + 1));
    }
    std::size_t group_start = 0;
    for (std::size_t group = 0; group < 5; ++group) {
      std::size_t group_end = body.find('-', group_start);
      if (group_end == std::string_view::npos) {
        group_end = body.size();
      }
      const std::size_t length = group_end - group_start;
      if (length != kGroupLengths[group]) {
        return fail(fmt::format("invalid group length in group {}: expected {}, found {}",
                                group + 1, kGroupLengths[group], length));
      }
      digits.append(body.substr(group_start, length));
      group_start = group_end + 1;
    }
  }

  Uuid uuid;
  for (std::size_t i = 0; i < uuid.bytes.size(); ++i) {
    uuid.bytes[i] =
        static_cast<std::uint8_t>((hex_value(digits[2 * i]) << 4) | hex_value(digits[2 * i + 1]));
  }
  return uuid;
}

}  // namespace quelt
