/*
 * Converts paths to bytes and back. The overloads of bytes_of and native_from are chosen by the
 * native string type: narrow strings are copied, wide ones are converted between UTF-16 and UTF-8.
 * path_text adds a validity check on top of path_bytes.
 */
#include "util/path_text.hpp"

#include <algorithm>

#include "util/utf8.hpp"

namespace quelt {
namespace {

using Native = std::filesystem::path::string_type;

// One of each pair is the system's form of paths; the other is unused.
[[maybe_unused]] std::string bytes_of(const std::string& bytes) { return bytes; }

[[maybe_unused]] std::string bytes_of(const std::wstring& units) {
  static_assert(sizeof(wchar_t) >= sizeof(char16_t));
  std::string bytes;
  bytes.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t c = static_cast<char32_t>(units[i]);
    // A high surrogate joins a low one right after it: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
    // 0x1F600. An unpaired one goes on unchanged as its own code point.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size()) {
      const auto low = static_cast<char32_t>(units[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    utf8::append_scalar(bytes, c);
  }
  return bytes;
}

[[maybe_unused]] void native_from(std::string_view bytes, std::string& out) { out = bytes; }

[[maybe_unused]] void native_from(std::string_view bytes, std::wstring& out) {
  for (std::size_t pos = 0; pos < bytes.size();) {
    const std::size_t start = pos;
    char32_t c = utf8::next_scalar(bytes, pos).value_or(0xFFFD);
    // A surrogate's own three-byte form, which path_bytes() writes for an unpaired one.
    if (pos == start + 1 && bytes.size() - start >= 3 &&
        static_cast<unsigned char>(bytes[start]) == 0xED) {
      const auto b1 = static_cast<unsigned char>(bytes[start + 1]);
      const auto b2 = static_cast<unsigned char>(bytes[start + 2]);
      // After 0xED, a second byte from 0xA0 marks a surrogate, while 0x80 to 0x9F belongs to
      // ordinary characters. ED A0 BD gives 0xD000 + 0x800 + 0x3D = 0xD83D.
      if (b1 >= 0xA0 && b1 <= 0xBF && (b2 & 0xC0U) == 0x80U) {
        c = 0xD000 + ((b1 & 0x3FU) << 6U) + (b2 & 0x3FU);
        pos = start + 3;
      }
    }
    // Splits what bytes_of joined: 0x1F600 less 0x10000 is 0xF600, whose upper bits give D83D and
    // lower ten bits DE00.
    if (c >= 0x10000) {
      out.push_back(static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10U)));
      out.push_back(static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FFU)));
    } else {
      out.push_back(static_cast<wchar_t>(c));
    }
  }
}

}  // namespace

std::optional<std::string> path_text(const std::filesystem::path& path) {
  std::string bytes = path_bytes(path);
  if (!utf8::is_valid(bytes)) {
    return std::nullopt;
  }
  return bytes;
}

std::string path_bytes(const std::filesystem::path& path) { return bytes_of(path.native()); }

std::filesystem::path path_from_bytes(std::string_view bytes) {
  Native native;
  native_from(bytes, native);
  return std::filesystem::path(std::move(native));
}

std::filesystem::path without_verbatim_prefix(const std::filesystem::path& path) {
  static constexpr Native::value_type kPrefix[] = {'\\', '\\', '?', '\\'};
  const Native& native = path.native();
  // The size test must come first, because std::equal reads four characters from the path without
  // checking.
  if (native.size() >= 4 && std::equal(kPrefix, kPrefix + 4, native.begin())) {
    return std::filesystem::path(native.substr(4));
  }
  return path;
}

}  // namespace quelt
