/*
 * Gives the program its arguments, environment values, process id and executable path by asking
 * the Windows API. The constructor splits the command line once and keeps the result, while the
 * other methods ask the system on each call. Names go to the system through to_wide; one that is
 * empty or does not convert reads as not set, and removing it does nothing.
 */
#include "platform/windows/process_windows.hpp"

#include <windows.h>

#include <shellapi.h>

#include "platform/windows/system_error_windows.hpp"
#include "util/path_text.hpp"

namespace quelt::platform::windows {
namespace {

OsString os_string(std::wstring_view text) {
  return path_bytes(std::filesystem::path(std::wstring(text)));
}

// The longest path the system hands out, in UTF-16 units (NUL included).
constexpr DWORD kLongestPath = 32768;

}  // namespace

WindowsProcess::WindowsProcess() {
  int count = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (argv == nullptr) return;
  for (int i = 0; i < count; ++i) {
    args_.push_back(os_string(argv[i]));
  }
  ::LocalFree(static_cast<void*>(argv));
}

std::optional<OsString> WindowsProcess::env_var(const std::string& name) {
  const auto wide = to_wide(name);
  if (!wide || wide->empty()) return std::nullopt;
  std::wstring value(64, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    // Answers the length without the NUL when the value fits, else the size needed with it. A
    // value of 100 units answers 101 to the first buffer of 64, then 100 to one of 101. The loop
    // allows for a value that grows in between.
    const DWORD length =
        ::GetEnvironmentVariableW(wide->c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      // Set but empty reads as 0 with no error.
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return OsString();
    }
    if (length < value.size()) {
      value.resize(length);
      return os_string(value);
    }
    value.resize(length);  // the size asked for, NUL included
  }
}

void WindowsProcess::remove_env_var(const std::string& name) {
  if (const auto wide = to_wide(name); wide && !wide->empty()) {
    ::SetEnvironmentVariableW(wide->c_str(), nullptr);
  }
}

std::uint32_t WindowsProcess::current_pid() { return ::GetCurrentProcessId(); }

Result<std::filesystem::path> WindowsProcess::executable_path() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) {
      return fail_last_os_error();
    }
    // A path that fills the buffer was cut short.
    if (length < path.size()) {
      path.resize(length);
      return std::filesystem::path(std::move(path));
    }
    if (path.size() >= kLongestPath) {
      return fail_os(ERROR_INSUFFICIENT_BUFFER);
    }
    // Doubles from 260 to 520 and on to 16640, then stops at 32768 instead of 33280.
    path.resize(std::min<std::size_t>(path.size() * 2, kLongestPath));
  }
}

}  // namespace quelt::platform::windows
