#include "platform/windows/file_ops_windows.hpp"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include "platform/windows/handles_windows.hpp"
#include "platform/windows/system_error_windows.hpp"

namespace quelt::platform::windows {
namespace {

constexpr int kKnownFlags = O_ACCMODE | O_CREAT | O_EXCL | O_TRUNC | kOpenFolder;

HANDLE os_handle(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

}  // namespace

Result<UniqueFd> WindowsFileOps::open(const std::filesystem::path& path, int flags,
                                      unsigned /*mode*/) {
  if ((flags & ~kKnownFlags) != 0) {
    return fail_os(ERROR_INVALID_PARAMETER);
  }
  DWORD access = GENERIC_READ;
  if ((flags & O_ACCMODE) == O_WRONLY) access = GENERIC_WRITE;
  if ((flags & O_ACCMODE) == O_RDWR) access = GENERIC_READ | GENERIC_WRITE;
  DWORD disposition = OPEN_EXISTING;
  if ((flags & O_CREAT) != 0) {
    disposition = (flags & O_EXCL) != 0    ? CREATE_NEW
                  : (flags & O_TRUNC) != 0 ? CREATE_ALWAYS
                                           : OPEN_ALWAYS;
  } else if ((flags & O_TRUNC) != 0) {
    disposition = TRUNCATE_EXISTING;
  }
  // Only a folder asked for is opened as one: without the backup flag a folder at a file's
  // path fails here rather than at the first write.
  const bool folder = (flags & kOpenFolder) != 0;
  DWORD attributes = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
  if (folder) attributes |= FILE_FLAG_BACKUP_SEMANTICS;
  UniqueFileHandle file(::CreateFileW(path.c_str(), access,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, disposition, attributes, nullptr));
  if (!file) {
    return fail_last_os_error();
  }
  if (folder) {
    // The backup flag opens files too; a folder was asked for.
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(file.get(), &info) == FALSE) {
      return fail_last_os_error();
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return fail_os(ERROR_DIRECTORY);
    }
  }
  const int crt_flags = (flags & O_ACCMODE) | O_BINARY | O_NOINHERIT;
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file.get()), crt_flags);
  if (fd < 0) {
    return fail_os(ERROR_TOO_MANY_OPEN_FILES);
  }
  file.release();  // the descriptor owns it now
  return UniqueFd(fd);
}

Status WindowsFileOps::write_all(int fd, std::span<const std::uint8_t> bytes) {
  const HANDLE file = os_handle(fd);
  if (file == INVALID_HANDLE_VALUE) {
    return fail_os(ERROR_INVALID_HANDLE);
  }
  if (!write_whole(file, bytes)) {
    return fail_last_os_error();
  }
  return {};
}

Status WindowsFileOps::fsync(int fd) {
  const HANDLE file = os_handle(fd);
  if (file == INVALID_HANDLE_VALUE) {
    return fail_os(ERROR_INVALID_HANDLE);
  }
  if (::FlushFileBuffers(file) == FALSE) {
    return fail_last_os_error();
  }
  return {};
}

Status WindowsFileOps::link(const std::filesystem::path& existing,
                            const std::filesystem::path& created) {
  if (::CreateHardLinkW(created.c_str(), existing.c_str(), nullptr) == FALSE) {
    return fail_last_os_error();
  }
  return {};
}

Status WindowsFileOps::rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ==
      FALSE) {
    return fail_last_os_error();
  }
  return {};
}

Status WindowsFileOps::unlink(const std::filesystem::path& path) {
  if (::DeleteFileW(path.c_str()) == FALSE) {
    return fail_last_os_error();
  }
  return {};
}

}  // namespace quelt::platform::windows
