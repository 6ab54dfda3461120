/*
 * Gathers candidate host names for the caller to choose from. For one name format after the other,
 * read_name fetches the UTF-16 name and utf16_text checks and converts it. A failure at either
 * step drops that name alone and reports no error, so the list can be empty. Equal names are not
 * merged.
 */
#include "platform/windows/computer_name_windows.hpp"

#include <windows.h>

#include "platform/windows/system_error_windows.hpp"

namespace quelt::platform::windows {
namespace {

std::optional<std::wstring> read_name(COMPUTER_NAME_FORMAT format) {
  DWORD size = 0;
  if (::GetComputerNameExW(format, nullptr, &size) != FALSE ||
      ::GetLastError() != ERROR_MORE_DATA || size == 0) {
    return std::nullopt;
  }
  // The size asked for counts the terminating NUL; the read answers the length without it.
  std::wstring name(size, L'\0');
  // A name of 4 characters asks for 5 units and then answers 4, so the resize below drops the NUL.
  // An answer that does not fit under the buffer size is not a length and is refused.
  if (::GetComputerNameExW(format, name.data(), &size) == FALSE || size >= name.size()) {
    return std::nullopt;
  }
  name.resize(size);
  return name;
}

}  // namespace

std::optional<std::string> utf16_text(std::wstring_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const wchar_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 == text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return std::nullopt;
      // Skips the low half just checked, which would otherwise be refused as unpaired on the next
      // round.
      ++i;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return std::nullopt;
    }
  }
  return from_wide(text);
}

std::vector<std::string> WindowsComputerName::candidate_names() {
  std::vector<std::string> names;
  for (const auto format : {ComputerNameDnsHostname, ComputerNamePhysicalDnsHostname}) {
    const auto name = read_name(format);
    if (!name) continue;
    if (auto text = utf16_text(*name)) names.push_back(std::move(*text));
  }
  return names;
}

}  // namespace quelt::platform::windows
