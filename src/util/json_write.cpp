/*
 * Builds compact JSON text by appending to a string. append_string alternates between copying a
 * run that plain_run found free of escapes and writing one escape, and the functions that return a
 * string wrap the appending ones. JsonObject grows a text that starts as "{": the field methods go
 * through key(), which places commas and the escaped name, and then append the value. finish()
 * comes last, because it closes the object and moves the text out.
 */
#include "util/json_write.hpp"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quelt::json {

namespace {

// Whether any of the eight bytes of `word` needs an escape: below 0x20, '"' or '\\'.
// Classic bit tricks: exact for the question "is there such a byte", not for which one.
bool word_needs_escape(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  // A byte below 0x20 wraps around and gains its high bit (0x0A - 0x20 gives 0xEA), while ~word
  // drops bytes of 0x80 and up, which belong to UTF-8 sequences. A borrow can falsely mark the
  // byte above, such as a space after 0x0A, but only when a real hit lies below it, so the
  // yes-or-no answer holds.
  const std::uint64_t control = (word - kOnes * 0x20) & ~word & kHighs;
  // The XOR turns a matching byte into zero, which the subtraction of kOnes below then detects.
  const std::uint64_t quote = word ^ (kOnes * '"');
  const std::uint64_t backslash = word ^ (kOnes * '\\');
  return (control | ((quote - kOnes) & ~quote & kHighs) |
          ((backslash - kOnes) & ~backslash & kHighs)) != 0;
}

bool needs_escape(char c) { return static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\'; }

#if defined(__SSE2__)
// One bit per byte of the 16 at `data` that needs an escape.
int escape_mask(const char* data) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
  // The unsigned minimum with 0x1F equals the byte itself only for 0x00 to 0x1F. SSE2 orders bytes
  // only as signed values, which would count UTF-8 bytes from 0x80 up as small.
  const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(0x1F)), bytes);
  const __m128i quote = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('"'));
  const __m128i backslash = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'));
  return _mm_movemask_epi8(_mm_or_si128(control, _mm_or_si128(quote, backslash)));
}
#endif

// The length of the run at the start of `text` that needs no escape. Replies can carry
// megabytes of base64, so the run is looked for many bytes at a time.
std::size_t plain_run(std::string_view text) {
  const char* data = text.data();
  const std::size_t size = text.size();
  std::size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= size; i += 16) {
    if (const int mask = escape_mask(data + i); mask != 0) {
      // Bit 0 stands for the first byte, so the lowest set bit is the first hit: mask 0b1000 at i
      // = 16 gives a run of 19.
      return i + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(mask)));
    }
  }
#endif
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, data + i, sizeof(word));
    if (word_needs_escape(word)) {
      // The word test does not say which byte hit, so i stays at the start of this word and the
      // byte loop below finds the place.
      break;
    }
  }
  while (i < size && !needs_escape(data[i])) {
    ++i;
  }
  return i;
}

}  // namespace

void append_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Room for the text and its two quotes; escapes may still make the string grow.
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  while (!text.empty()) {
    const std::size_t plain = plain_run(text);
    out.append(text.data(), plain);
    text.remove_prefix(plain);
    // The run reached the end, so there is no byte left to escape and front() must not be called.
    if (text.empty()) {
      break;
    }
    const char c = text.front();
    const auto byte = static_cast<unsigned char>(c);
    text.remove_prefix(1);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out.push_back(kHex[byte >> 4U]);
        out.push_back(kHex[byte & 0x0FU]);
    }
  }
  out.push_back('"');
}

void append_number(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // The longest shortest-form double, such as -1.7976931348623157e+308, takes 24 characters, so
  // to_chars cannot run out of room and ec needs no check.
  std::array<char, 32> buffer{};
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  out.append(buffer.data(), end);
}

void append_number(std::string& out, std::uint64_t value) {
  // A 64-bit unsigned value has at most 20 digits.
  std::array<char, 24> buffer{};
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  out.append(buffer.data(), end);
}

std::string string(std::string_view text) {
  std::string out;
  append_string(out, text);
  return out;
}

std::string number(double value) {
  std::string out;
  append_number(out, value);
  return out;
}

std::string byte_array(std::span<const std::uint8_t> bytes) {
  std::string out = "[";
  // At most three digits and a comma for each byte, plus the brackets, so the loop never
  // reallocates.
  out.reserve(bytes.size() * 4 + 2);
  bool first = true;
  for (std::uint8_t b : bytes) {
    if (!first) {
      out.push_back(',');
    }
    first = false;
    // Without the cast the call would be ambiguous between the double and the 64-bit overload.
    append_number(out, static_cast<std::uint64_t>(b));
  }
  out.push_back(']');
  return out;
}

void JsonObject::key(std::string_view name) {
  if (!first_) {
    text_.push_back(',');
  }
  first_ = false;
  append_string(text_, name);
  text_.push_back(':');
}

JsonObject& JsonObject::field(std::string_view name, bool value) {
  key(name);
  text_ += value ? "true" : "false";
  return *this;
}

JsonObject& JsonObject::field(std::string_view name, double value) {
  key(name);
  append_number(text_, value);
  return *this;
}

JsonObject& JsonObject::field(std::string_view name, std::uint64_t value) {
  key(name);
  append_number(text_, value);
  return *this;
}

JsonObject& JsonObject::field(std::string_view name, std::string_view value) {
  key(name);
  append_string(text_, value);
  return *this;
}

JsonObject& JsonObject::null_field(std::string_view name) {
  key(name);
  text_ += "null";
  return *this;
}

JsonObject& JsonObject::raw_field(std::string_view name, std::string_view json_text) {
  key(name);
  text_ += json_text;
  return *this;
}

std::string JsonObject::finish() {
  // The opening brace is set only when a JsonObject is constructed, so each object needs a new
  // writer.
  text_.push_back('}');
  return std::move(text_);
}

}  // namespace quelt::json
