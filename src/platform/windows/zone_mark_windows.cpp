#include "platform/windows/zone_mark_windows.hpp"

#include <windows.h>

#include <optional>
#include <string>

#include "platform/windows/handles_windows.hpp"
#include "platform/windows/system_error_windows.hpp"

namespace quelt::platform::windows {
namespace {

// The file's full path as the file calls resolve it: they drop the dots and blanks that end
// a name ("report." opens "report"), but not when a stream suffix follows, where "report.:"
// would name another file. Nothing when the path cannot be resolved (last error set).
std::optional<std::wstring> resolved_path(const std::filesystem::path& file) {
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetFullPathNameW(file.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) {
      return std::nullopt;
    }
    if (length < full.size()) {
      full.resize(length);
      return full;
    }
    full.resize(length);  // too small: `length` counts the terminating NUL
  }
}

}  // namespace

bool StreamZoneMark::has_mark(const std::filesystem::path& file) {
  const auto resolved = resolved_path(file);
  if (!resolved) {
    return false;
  }
  UniqueFileHandle stream(
      ::CreateFileW((*resolved + kZoneStreamSuffix).c_str(), FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return static_cast<bool>(stream);
}

Status StreamZoneMark::write_mark(const std::filesystem::path& file,
                                  std::span<const std::uint8_t> content) {
  // The file must exist already: opening a stream of a missing file would create the file.
  const auto resolved = resolved_path(file);
  if (!resolved) {
    return fail_last_os_error();
  }
  UniqueFileHandle base(
      ::CreateFileW(resolved->c_str(), FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!base) {
    return fail_last_os_error();
  }
  UniqueFileHandle stream(::CreateFileW((*resolved + kZoneStreamSuffix).c_str(), GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                                        FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!stream) {
    return fail_last_os_error();
  }
  if (!write_whole(stream.get(), content)) {
    return fail_last_os_error();
  }
  return {};
}

}  // namespace quelt::platform::windows
