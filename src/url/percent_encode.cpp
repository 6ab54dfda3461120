/*
 * Percent-encodes text for the parts of a URL and decodes it again. Encoding works on UTF-8 bytes:
 * both encoders end in append_byte, which asks needs_encoding whether the chosen set covers the
 * byte.
 */
#include "url/percent_encode.hpp"

#include "util/utf8.hpp"

#include <array>

namespace quelt::url {
namespace {

// None of the sets holds "%", so an escape already in the text is kept and not encoded twice.
constexpr std::string_view kFragmentExtra = " \"<>`";
constexpr std::string_view kQueryExtra = " \"#<>";
constexpr std::string_view kSpecialQueryExtra = " \"#<>'";
constexpr std::string_view kPathExtra = " \"#<>?^`{}";
constexpr std::string_view kUserinfoExtra = " \"#<>?`{}/:;=@[\\]^|";

constexpr std::string_view extra_for(EncodeSet set) {
  switch (set) {
    case EncodeSet::kC0Control:
      return {};
    case EncodeSet::kFragment:
      return kFragmentExtra;
    case EncodeSet::kQuery:
      return kQueryExtra;
    case EncodeSet::kSpecialQuery:
      return kSpecialQueryExtra;
    case EncodeSet::kPath:
      return kPathExtra;
    case EncodeSet::kUserinfo:
      return kUserinfoExtra;
  }
  return {};
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_byte(std::string& out, unsigned char byte, EncodeSet set) {
  static constexpr std::string_view kHex = "0123456789ABCDEF";
  if (needs_encoding(byte, set)) {
    out.push_back('%');
    out.push_back(kHex[byte >> 4U]);
    out.push_back(kHex[byte & 0x0FU]);
  } else {
    out.push_back(static_cast<char>(byte));
  }
}

}  // namespace

bool needs_encoding(unsigned char byte, EncodeSet set) {
  // These bytes are encoded in every set, which is why the lists above name only printable ASCII;
  // for kC0Control, whose list is empty, this is the whole test.
  if (byte < 0x20 || byte > 0x7E) {
    return true;
  }
  return extra_for(set).find(static_cast<char>(byte)) != std::string_view::npos;
}

void append_utf8(std::string& out, char32_t c) { utf8::append_scalar(out, c); }

void append_encoded(std::string& out, char32_t c, EncodeSet set) {
  if (c < 0x80) {
    append_byte(out, static_cast<unsigned char>(c), set);
    return;
  }
  // Escapes are per byte of UTF-8, so U+00E9 becomes C3 A9 and is written as "%C3%A9".
  std::string bytes;
  append_utf8(bytes, c);
  append_encoded_bytes(out, bytes, set);
}

void append_encoded_bytes(std::string& out, std::string_view bytes, EncodeSet set) {
  for (char b : bytes) {
    append_byte(out, static_cast<unsigned char>(b), set);
  }
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An incomplete or non-hex escape such as "%4" or "%zz" is copied as it stands. Output is not
    // scanned again, so "%2541" decodes to "%41", not "A".
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace quelt::url
