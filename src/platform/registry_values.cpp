/*
 * Converts between the registry's raw forms and the program's own: error codes into texts and
 * error kinds, UTF-8 into stored UTF-16LE and back, and paths and names into comparable parts. A
 * failure takes its text and its kind from the same code through separate tables. Writing text
 * replaces ill-formed input, whereas reading rejects it, so only well-formed text survives a round
 * trip unchanged. The functions share no state.
 */
#include "platform/registry_values.hpp"

#include <fmt/format.h>

#include "util/utf8.hpp"

namespace quelt::platform {
namespace {

// An unlisted code yields an empty view, which windows_error_text turns into the bare hexadecimal
// form.
std::string_view system_message(std::uint32_t code) {
  switch (code) {
    case kErrorFileNotFound:
      return "The system cannot find the file specified.";
    case kErrorAccessDenied:
      return "Access is denied.";
    case kErrorInvalidData:
      return "The data is invalid.";
    case kErrorInvalidParameter:
      return "The parameter is incorrect.";
    case kErrorRegistryCorrupt:
      return "The configuration registry database is corrupt.";
    case kErrorRegistryCannotRead:
      return "The configuration registry key could not be read.";
    case kErrorRegistryCannotWrite:
      return "The configuration registry key could not be written.";
    default:
      return {};
  }
}

ErrorKind kind_of(std::uint32_t code) {
  switch (code) {
    case kErrorFileNotFound:
      return ErrorKind::kNotFound;
    case kErrorAccessDenied:
      return ErrorKind::kRefused;
    case kErrorInvalidData:
    case kErrorInvalidParameter:
      return ErrorKind::kInvalidInput;
    default:
      return ErrorKind::kIo;
  }
}

bool is_trailing_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The upper-case partner of a lower-case letter of the Latin, Greek or Cyrillic alphabets.
char32_t upper(char32_t c) {
  if (c >= 'a' && c <= 'z') return c - 0x20;
  // 0xF7 is the division sign; subtracting 0x20 would turn it into the multiplication sign.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;
  if (c == 0xFF) return 0x178;
  // Latin Extended-A: pairs of capital then small letter, with two runs offset by one.
  if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) {
    // Here the odd code is the small letter: 0x101 becomes 0x100.
    return (c % 2 == 1) ? c - 1 : c;
  }
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) {
    // In these runs the even code is the small letter: 0x13A becomes 0x139.
    return (c % 2 == 0) ? c - 1 : c;
  }
  // 0x3C2, the final sigma, has no capital 0x20 below it, so it stays as it is.
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return c - 0x20;
  if (c >= 0x430 && c <= 0x44F) return c - 0x20;
  if (c >= 0x450 && c <= 0x45F) return c - 0x50;
  return c;
}

}  // namespace

std::uint32_t hresult_from_win32(std::uint32_t code) {
  // A code with the top bit set is already an HRESULT, so converting twice changes nothing. A
  // plain 5 becomes 0x80070005.
  if (code == 0 || (code & 0x80000000U) != 0) {
    return code;
  }
  return (code & 0xFFFFU) | 0x80070000U;
}

std::string windows_error_text(std::uint32_t code, std::string_view message) {
  while (!message.empty() && is_trailing_space(message.back())) {
    message.remove_suffix(1);
  }
  const std::string hex = fmt::format("0x{:08X}", hresult_from_win32(code));
  if (message.empty()) {
    return hex;
  }
  return fmt::format("{} ({})", message, hex);
}

std::string windows_error_text(std::uint32_t code) {
  return windows_error_text(code, system_message(code));
}

std::unexpected<Error> fail_registry(std::uint32_t code) {
  // kind_of compares plain Win32 numbers: 5 gives kRefused, but 0x80070005 would fall through to
  // kIo.
  return fail(windows_error_text(code), kind_of(code));
}

std::unexpected<Error> fail_registry(std::uint32_t code, std::string_view system_message) {
  return fail(windows_error_text(code, system_message), kind_of(code));
}

std::vector<std::uint8_t> registry_text_bytes(std::string_view text) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() * 2 + 2);
  const auto unit = [&bytes](std::uint32_t u) {
    bytes.push_back(static_cast<std::uint8_t>(u & 0xFFU));
    bytes.push_back(static_cast<std::uint8_t>((u >> 8U) & 0xFFU));
  };
  std::size_t pos = 0;
  while (pos < text.size()) {
    // next_scalar advances pos; the loop relies on that for ill-formed bytes as well.
    const char32_t c = utf8::next_scalar(text, pos).value_or(0xFFFD);
    if (c >= 0x10000) {
      // Splits into a surrogate pair, high half first: U+1F600 leaves v = 0xF600, giving 0xD83D
      // and 0xDE00, stored as 3D D8 00 DE.
      const std::uint32_t v = c - 0x10000;
      unit(0xD800U + (v >> 10U));
      unit(0xDC00U + (v & 0x3FFU));
    } else {
      unit(c);
    }
  }
  unit(0);
  return bytes;
}

std::optional<std::string> registry_text(const RegistryValue& value) {
  if (value.type != RegistryType::kString && value.type != RegistryType::kExpandString) {
    return std::nullopt;
  }
  std::vector<std::uint16_t> units;
  units.reserve(value.data.size() / 2);
  for (std::size_t i = 0; i + 1 < value.data.size(); i += 2) {
    units.push_back(static_cast<std::uint16_t>(value.data[i] | (value.data[i + 1] << 8U)));
  }
  // Only trailing NULs go; one between other characters stays in the text. Data of nothing but
  // NULs reads as an empty string, not as a failure.
  while (!units.empty() && units.back() == 0) {
    units.pop_back();
  }
  std::string text;
  text.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const std::uint16_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) {
        return std::nullopt;
      }
      const char32_t c = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10U) +
                         (static_cast<char32_t>(units[i + 1]) - 0xDC00);
      utf8::append_scalar(text, c);
      // Steps over the low half just consumed, which the next round would otherwise reject as
      // unpaired.
      ++i;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return std::nullopt;
    } else {
      utf8::append_scalar(text, u);
    }
  }
  return text;
}

std::optional<std::vector<std::string_view>> registry_path_parts(std::string_view path) {
  std::vector<std::string_view> parts;
  if (path.empty()) {
    // The root is an engaged optional holding an empty list, distinct from the nullopt of a
    // malformed path.
    return parts;
  }
  if (!utf8::is_valid(path)) {
    return std::nullopt;
  }
  for (;;) {
    const auto slash = path.find('\\');
    const auto part = path.substr(0, slash);
    if (part.empty()) {
      return std::nullopt;
    }
    // The parts are views into the caller's string, which must outlive them.
    parts.push_back(part);
    if (slash == std::string_view::npos) {
      return parts;
    }
    path.remove_prefix(slash + 1);
  }
}

bool valid_registry_value_name(std::string_view name) { return utf8::is_valid(name); }

std::string fold_registry_name(std::string_view name) {
  std::string folded;
  folded.reserve(name.size());
  std::size_t pos = 0;
  while (pos < name.size()) {
    const std::size_t start = pos;
    if (auto c = utf8::next_scalar(name, pos)) {
      utf8::append_scalar(folded, upper(*c));
    } else {
      // Ill-formed bytes are copied unchanged, so two different broken names do not fold into one.
      folded.append(name.substr(start, pos - start));
    }
  }
  return folded;
}

}  // namespace quelt::platform
