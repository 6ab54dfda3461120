#include "util/utf8.hpp"

#include <cstdint>
#include <cstring>
#include <optional>

namespace quelt::utf8 {

std::optional<char32_t> next_scalar(std::string_view s, std::size_t& pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  std::size_t need = 0;
  char32_t cp = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1FU;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0FU;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07U;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    ++pos;
    return std::nullopt;
  }
  std::size_t i = pos + 1;
  for (std::size_t k = 0; k < need; ++k, ++i) {
    if (i >= s.size()) {
      pos = i;
      return std::nullopt;
    }
    const auto b = static_cast<unsigned char>(s[i]);
    const unsigned char low = k == 0 ? lo : 0x80;
    const unsigned char high = k == 0 ? hi : 0xBF;
    if (b < low || b > high) {
      pos = i;
      return std::nullopt;
    }
    cp = (cp << 6U) | (b & 0x3FU);
  }
  pos = i;
  return cp;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

void append_scalar(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0U | (c >> 6U)));
    out.push_back(static_cast<char>(0x80U | (c & 0x3FU)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0U | (c >> 12U)));
    out.push_back(static_cast<char>(0x80U | ((c >> 6U) & 0x3FU)));
    out.push_back(static_cast<char>(0x80U | (c & 0x3FU)));
  } else {
    out.push_back(static_cast<char>(0xF0U | (c >> 18U)));
    out.push_back(static_cast<char>(0x80U | ((c >> 12U) & 0x3FU)));
    out.push_back(static_cast<char>(0x80U | ((c >> 6U) & 0x3FU)));
    out.push_back(static_cast<char>(0x80U | (c & 0x3FU)));
  }
}

bool is_valid(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    if (!next_scalar(bytes, pos)) {
      return false;
    }
  }
  return true;
}

std::string decode_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  // Well-formed stretches are copied whole; ASCII needs no decoding at all.
  std::size_t copied = 0;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::uint64_t word = 0;
    if (bytes.size() - pos >= sizeof word) {
      std::memcpy(&word, bytes.data() + pos, sizeof word);
      if ((word & 0x8080808080808080ULL) == 0) {
        pos += sizeof word;
        continue;
      }
    }
    if (static_cast<unsigned char>(bytes[pos]) < 0x80U) {
      ++pos;
      continue;
    }
    const std::size_t start = pos;
    if (!next_scalar(bytes, pos)) {
      out.append(bytes.substr(copied, start - copied));
      append_scalar(out, 0xFFFD);
      copied = pos;
    }
  }
  out.append(bytes.substr(copied));
  return out;
}

std::u32string scalars(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    out.push_back(next_scalar(bytes, pos).value_or(U'\uFFFD'));
  }
  return out;
}

std::string_view trim(std::string_view text) {
  // Forward: skip leading white space.
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    auto c = next_scalar(text, next);
    if (!c || !is_white_space(*c)) break;
    begin = next;
  }
  // Backward: find the start of each trailing scalar.
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0U) == 0x80U) {
      --start;
    }
    std::size_t probe = start;
    auto c = next_scalar(text, probe);
    if (!c || probe != end || !is_white_space(*c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace quelt::utf8
