#include "util/path_text.hpp"

#include <algorithm>
#include <string_view>

#include "util/utf8.hpp"

namespace quelt {
namespace {

using Native = std::filesystem::path::string_type;

// One of the two is the system's form of paths; the other is unused.
[[maybe_unused]] std::optional<std::string> text_of(const std::string& bytes) {
  if (!utf8::is_valid(bytes)) {
    return std::nullopt;
  }
  return bytes;
}

[[maybe_unused]] std::optional<std::string> text_of(const std::wstring& units) {
  static_assert(sizeof(wchar_t) >= sizeof(char16_t));
  std::string text;
  text.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t c = static_cast<char32_t>(units[i]);
    if (c >= 0xD800 && c <= 0xDBFF) {
      const char32_t low = i + 1 < units.size() ? static_cast<char32_t>(units[i + 1]) : 0;
      if (low < 0xDC00 || low > 0xDFFF) {
        return std::nullopt;
      }
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      ++i;
    } else if ((c >= 0xDC00 && c <= 0xDFFF) || c > 0x10FFFF) {
      return std::nullopt;
    }
    utf8::append_scalar(text, c);
  }
  return text;
}

}  // namespace

std::optional<std::string> path_text(const std::filesystem::path& path) {
  return text_of(path.native());
}

std::filesystem::path without_verbatim_prefix(const std::filesystem::path& path) {
  static constexpr Native::value_type kPrefix[] = {'\\', '\\', '?', '\\'};
  const Native& native = path.native();
  if (native.size() >= 4 && std::equal(kPrefix, kPrefix + 4, native.begin())) {
    return std::filesystem::path(native.substr(4));
  }
  return path;
}

}  // namespace quelt
