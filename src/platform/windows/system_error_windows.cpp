/*
 * Turns Win32 codes and HRESULTs into message text and Error values, and converts between UTF-8
 * and UTF-16. The three text builders start from system_message, whose UTF-16 result passes
 * through from_wide, and add the code in their own form. fail_os pairs such a text with the kind
 * from kind_of. No state is kept between calls.
 */
#include "platform/windows/system_error_windows.hpp"

#include <fmt/format.h>

#include "platform/registry_values.hpp"

namespace quelt::platform::windows {
namespace {

bool is_trailing_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

ErrorKind kind_of(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ErrorKind::kNotFound;
    case ERROR_ACCESS_DENIED:
      return ErrorKind::kRefused;
    default:
      return ErrorKind::kIo;
  }
}

}  // namespace

std::string system_message(DWORD code) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address in `buffer`, hence
  // the cast and the LocalFree below. IGNORE_INSERTS leaves placeholders such as %1 as they are,
  // since no arguments are passed.
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length == 0 || buffer == nullptr) {
    return {};
  }
  std::string message = from_wide(std::wstring_view(buffer, length));
  ::LocalFree(buffer);
  while (!message.empty() && is_trailing_space(message.back())) {
    message.pop_back();
  }
  return message;
}

std::string windows_error_text_of(DWORD code) {
  return windows_error_text(code, system_message(code));
}

std::string hresult_text(HRESULT result) {
  // A failed HRESULT is negative; the unsigned cast keeps its bits, so 0x80070005 prints with
  // those eight digits.
  const auto code = static_cast<DWORD>(result);
  const std::string message = system_message(code);
  if (message.empty()) {
    return fmt::format("0x{:08X}", code);
  }
  return fmt::format("{} (0x{:08X})", message, code);
}

std::string os_error_text_of(DWORD code) {
  std::string message = system_message(code);
  if (message.empty()) {
    message = "unknown error";
  }
  return fmt::format("{} (os error {})", message, code);
}

std::unexpected<Error> fail_os(DWORD code) { return fail(os_error_text_of(code), kind_of(code)); }

// The last error is read before fail_os runs, because formatting the message makes system calls
// that may overwrite it.
std::unexpected<Error> fail_last_os_error() { return fail_os(::GetLastError()); }

std::optional<std::wstring> to_wide(std::string_view text) {
  if (text.empty()) {
    return std::wstring();
  }
  if (text.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  const int size = static_cast<int>(text.size());
  // This first call only counts units. The explicit length means no terminating NUL is counted:
  // the two bytes of "é" give 1, exactly the size of `wide`.
  const int units =
      ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
  if (units <= 0) {
    return std::nullopt;
  }
  std::wstring wide(static_cast<std::size_t>(units), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), units);
  return wide;
}

std::string from_wide(std::wstring_view text) {
  if (text.empty()) {
    return {};
  }
  const int size = static_cast<int>(text.size());
  const int bytes =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) {
    return {};
  }
  std::string narrow(static_cast<std::size_t>(bytes), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, narrow.data(), bytes, nullptr, nullptr);
  return narrow;
}

}  // namespace quelt::platform::windows
