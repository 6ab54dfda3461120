#include "platform/windows/zone_mark_windows.hpp"

#include <windows.h>

#include <string>

#include "platform/windows/handles_windows.hpp"
#include "platform/windows/system_error_windows.hpp"

namespace quelt::platform::windows {
namespace {

std::wstring stream_path(const std::filesystem::path& file) {
  return file.native() + kZoneStreamSuffix;
}

}  // namespace

bool StreamZoneMark::has_mark(const std::filesystem::path& file) {
  UniqueFileHandle stream(
      ::CreateFileW(stream_path(file).c_str(), FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return static_cast<bool>(stream);
}

Status StreamZoneMark::write_mark(const std::filesystem::path& file,
                                  std::span<const std::uint8_t> content) {
  // The file must exist already: opening a stream of a missing file would create the file.
  UniqueFileHandle base(::CreateFileW(
      file.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!base) {
    return fail_last_os_error();
  }
  UniqueFileHandle stream(::CreateFileW(stream_path(file).c_str(), GENERIC_WRITE,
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
