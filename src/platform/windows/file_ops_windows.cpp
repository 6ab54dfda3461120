/*
 * Carries out the program's file operations with Win32 calls and turns failures into results
 * holding the system error. Opening maps the flags to access, disposition and attributes, checks
 * the opened object, and hands its handle to a File that the reading, writing and positioning
 * calls then use. The other operations work on paths. Both ways of asking for a status end in
 * status_of, which also compares the owner with the process token. One stateless object serves all
 * callers.
 */
#include "platform/windows/file_ops_windows.hpp"

#include <windows.h>

#include <aclapi.h>

#include <memory>

#include "platform/windows/account_restriction_windows.hpp"
#include "platform/windows/handles_windows.hpp"
#include "platform/windows/system_error_windows.hpp"

namespace quelt::platform::windows {
namespace {

HANDLE handle_of(const File& file) { return reinterpret_cast<HANDLE>(file.native()); }

// The closer given to a File in open. It has no way to report a failure, whereas close below does.
void close_handle(File::Native native) noexcept { ::CloseHandle(reinterpret_cast<HANDLE>(native)); }

// The token's user and its default owner for new objects (an administrator's files may be
// owned by the Administrators group): a file owned by either is this account's.
bool owned_by_this_account(PSID owner) {
  HANDLE raw = nullptr;
  if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw) == FALSE) {
    return false;
  }
  // A token is a kernel handle closed with CloseHandle, so the file handle owner fits it too.
  UniqueFileHandle token(raw);
  for (const auto kind : {TokenUser, TokenOwner}) {
    DWORD size = 0;
    ::GetTokenInformation(token.get(), kind, nullptr, 0, &size);
    // The call above only asks for the size. A kind that cannot be read is passed over, and if
    // neither matches the answer is false.
    if (size == 0) continue;
    auto buffer = std::make_unique<std::uint8_t[]>(size);
    if (::GetTokenInformation(token.get(), kind, buffer.get(), size, &size) == FALSE) continue;
    // The SID points into the buffer, so it must be compared while the buffer is alive.
    PSID sid = kind == TokenUser ? reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid
                                 : reinterpret_cast<TOKEN_OWNER*>(buffer.get())->Owner;
    if (::EqualSid(sid, owner) != FALSE) return true;
  }
  return false;
}

Result<FileStatus> status_of(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(handle, &info) == FALSE) {
    return fail_last_os_error();
  }
  FileStatus status;
  // The link test comes first because a junction or folder link carries the directory attribute as
  // well and would otherwise be reported as a folder.
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    status.type = FileType::kLink;
  } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    status.type = FileType::kFolder;
  } else if (::GetFileType(handle) == FILE_TYPE_DISK) {
    status.type = FileType::kRegular;
  }
  // The size comes in two 32-bit halves, and the high one must be widened before the shift: high 1
  // and low 5 give 4294967301.
  status.size = (static_cast<std::uintmax_t>(info.nFileSizeHigh) << 32U) | info.nFileSizeLow;
  status.links = info.nNumberOfLinks;
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                        nullptr, nullptr, &descriptor) == ERROR_SUCCESS) {
    // The owner points into the descriptor, so it is compared before LocalFree. If the security
    // information cannot be read, the field keeps its default and the status still succeeds.
    status.own = owner != nullptr && owned_by_this_account(owner);
    ::LocalFree(descriptor);
  }
  return status;
}

}  // namespace

Result<File> WindowsFileOps::open(const std::filesystem::path& path, OpenFlags flags,
                                  unsigned /*mode*/) {
  const bool folder = has(flags, kOpenFolder);
  DWORD access = GENERIC_READ;
  // READ_CONTROL is the right that reading the owner through this handle needs in status_of.
  if ((flags & kOpenAccessMask) == kOpenWrite) access = GENERIC_WRITE | READ_CONTROL;
  if ((flags & kOpenAccessMask) == kOpenReadWrite) access = GENERIC_READ | GENERIC_WRITE;
  if (has(flags, kOpenAppend) && (access & GENERIC_WRITE) != 0) {
    // Append-only data access: every write lands at the end.
    access = (access & ~DWORD{GENERIC_WRITE}) | (FILE_GENERIC_WRITE & ~DWORD{FILE_WRITE_DATA});
  }
  // A folder's changes are flushed through a handle with write access.
  if (folder) access = GENERIC_READ | GENERIC_WRITE;
  // Creating exclusively fails on an existing file and wins over truncation; creating with
  // truncation empties one; creating alone opens it as it is. Without the create flag a missing
  // file is an error, and the exclusive flag has no effect.
  DWORD disposition = OPEN_EXISTING;
  if (has(flags, kOpenCreate)) {
    disposition = has(flags, kOpenExclusive)  ? CREATE_NEW
                  : has(flags, kOpenTruncate) ? CREATE_ALWAYS
                                              : OPEN_ALWAYS;
  } else if (has(flags, kOpenTruncate)) {
    disposition = TRUNCATE_EXISTING;
  }
  const bool follow = has(flags, kOpenFollowLink);
  DWORD attributes = FILE_ATTRIBUTE_NORMAL;
  // Opens the link itself, so that the check below can see it and refuse it.
  if (!follow) attributes |= FILE_FLAG_OPEN_REPARSE_POINT;
  // Only a folder asked for is opened as one: without the backup flag a folder at a file's
  // path fails here rather than at the first write.
  if (folder) attributes |= FILE_FLAG_BACKUP_SEMANTICS;
  UniqueFileHandle file(::CreateFileW(path.c_str(), access,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, disposition, attributes, nullptr));
  if (!file) {
    return fail_last_os_error();
  }
  // The attributes are taken from the handle rather than the path, so the checks below speak of
  // the very object that was opened, even if the path is changed meanwhile.
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(file.get(), &info) == FALSE) {
    return fail_last_os_error();
  }
  // The reparse point itself was opened: a link is never gone through unless asked.
  if (!follow && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return fail_os(ERROR_CANT_RESOLVE_FILENAME);
  }
  // The backup flag opens files too; a folder was asked for.
  if (folder && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return fail_os(ERROR_DIRECTORY);
  }
  // The File takes over the handle here. On the early returns above, the local owner closes it.
  return File(reinterpret_cast<File::Native>(file.release()), &close_handle);
}

Result<std::size_t> WindowsFileOps::read(File& file, std::span<std::uint8_t> into) {
  // ReadFile counts in a DWORD, so one call asks for at most 1 GiB and a larger span is filled
  // only in part. Fewer bytes than asked is a normal answer; for a non-empty span, 0 means the end
  // of the file.
  const DWORD chunk = into.size() > 0x40000000U ? 0x40000000U : static_cast<DWORD>(into.size());
  DWORD got = 0;
  if (::ReadFile(handle_of(file), into.data(), chunk, &got, nullptr) == FALSE) {
    return fail_last_os_error();
  }
  return static_cast<std::size_t>(got);
}

Status WindowsFileOps::write_all(File& file, std::span<const std::uint8_t> bytes) {
  // write_whole leaves its reason in the thread's last error, so no other call may come between it
  // and the line that reads it.
  if (!write_whole(handle_of(file), bytes)) {
    return fail_last_os_error();
  }
  return {};
}

Status WindowsFileOps::seek(File& file, std::uintmax_t offset) {
  LARGE_INTEGER to{};
  // The offset counts from the start of the file and may lie past its end; the move alone does not
  // change the size.
  to.QuadPart = static_cast<LONGLONG>(offset);
  if (::SetFilePointerEx(handle_of(file), to, nullptr, FILE_BEGIN) == FALSE) {
    return fail_last_os_error();
  }
  return {};
}

Status WindowsFileOps::truncate(File& file, std::uintmax_t size) {
  // SetEndOfFile cuts at the position; the position is put back afterwards.
  LARGE_INTEGER zero{};
  // Moving by zero from the current place reports the position without changing it.
  LARGE_INTEGER position{};
  if (::SetFilePointerEx(handle_of(file), zero, &position, FILE_CURRENT) == FALSE) {
    return fail_last_os_error();
  }
  LARGE_INTEGER end{};
  end.QuadPart = static_cast<LONGLONG>(size);
  // A size beyond the present end makes the file longer. With the position at 100 and a size of
  // 40, the file is cut to 40 and the position returns to 100, past the new end.
  if (::SetFilePointerEx(handle_of(file), end, nullptr, FILE_BEGIN) == FALSE ||
      ::SetEndOfFile(handle_of(file)) == FALSE) {
    return fail_last_os_error();
  }
  if (::SetFilePointerEx(handle_of(file), position, nullptr, FILE_BEGIN) == FALSE) {
    return fail_last_os_error();
  }
  return {};
}

Status WindowsFileOps::flush(File& file) {
  // FlushFileBuffers needs a handle with write access, so a File opened just for reading fails
  // here.
  if (::FlushFileBuffers(handle_of(file)) == FALSE) {
    return fail_last_os_error();
  }
  return {};
}

Status WindowsFileOps::close(File& file) {
  // The handle is taken out of the File first, so that closing happens here, where a failure can
  // be reported.
  if (::CloseHandle(reinterpret_cast<HANDLE>(file.release())) == FALSE) {
    return fail_last_os_error();
  }
  return {};
}

Result<FileStatus> WindowsFileOps::status(File& file) { return status_of(handle_of(file)); }

// The backup flag lets folders be opened as well. Since the reparse point itself is opened, a link
// is reported as a link, with its own owner rather than its target's.
Result<FileStatus> WindowsFileOps::status(const std::filesystem::path& path) {
  // Only what is needed to read the attributes and the owner; the reparse point itself.
  UniqueFileHandle file(
      ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES | READ_CONTROL,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) {
    return fail_last_os_error();
  }
  return status_of(file.get());
}

// Succeeds without doing anything; limiting access to a file is the work of restrict_to_owner.
Status WindowsFileOps::set_mode(File& /*file*/, unsigned /*mode*/) { return {}; }

Status WindowsFileOps::restrict_to_owner(File& /*file*/, const std::filesystem::path& path) {
  // The access list is set by path, so the path must name the same file as the open File.
  return grant_current_account_only(path);
}

Status WindowsFileOps::create_folder(const std::filesystem::path& path, unsigned /*mode*/) {
  // An existing entry counts as success, so the call can be repeated. A missing parent is not
  // created and fails.
  if (::CreateDirectoryW(path.c_str(), nullptr) == FALSE &&
      ::GetLastError() != ERROR_ALREADY_EXISTS) {
    return fail_last_os_error();
  }
  return {};
}

Result<std::vector<std::filesystem::path>> WindowsFileOps::list(const std::filesystem::path& path) {
  WIN32_FIND_DATAW found{};
  const std::wstring pattern = (path / L"*").native();
  HANDLE search = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, 0);
  std::vector<std::filesystem::path> names;
  if (search == INVALID_HANDLE_VALUE) {
    // Nothing matching the pattern is an empty list, as in the empty root of a drive, which has no
    // dot entries. A missing folder gives another code and fails.
    if (::GetLastError() == ERROR_FILE_NOT_FOUND) return names;
    return fail_last_os_error();
  }
  // Search handles are closed with FindClose, not CloseHandle, so UniqueFileHandle would be wrong
  // here.
  std::unique_ptr<void, decltype(&::FindClose)> closer(search, &::FindClose);
  do {
    const std::wstring_view name(found.cFileName);
    // The results are bare names; the caller joins them to the folder.
    if (name != L"." && name != L"..") names.emplace_back(name);
  } while (::FindNextFileW(search, &found) != FALSE);
  // The loop ends on the last entry and on an error alike, and only this code tells a complete
  // list from a broken one.
  if (::GetLastError() != ERROR_NO_MORE_FILES) {
    return fail_last_os_error();
  }
  return names;
}

Status WindowsFileOps::link(const std::filesystem::path& existing,
                            const std::filesystem::path& created) {
  // The Win32 call takes the new name first, the reverse of this method's order. It fails when the
  // new name already exists.
  if (::CreateHardLinkW(created.c_str(), existing.c_str(), nullptr) == FALSE) {
    return fail_last_os_error();
  }
  return {};
}

Status WindowsFileOps::rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Copying is not allowed by the flags, so a move to another volume fails instead of becoming a
  // copy and a delete.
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

Status WindowsFileOps::remove_folder(const std::filesystem::path& path) {
  // Removes only an empty folder; one with entries fails.
  if (::RemoveDirectoryW(path.c_str()) == FALSE) {
    return fail_last_os_error();
  }
  return {};
}

}  // namespace quelt::platform::windows

namespace quelt {

FileOps& system_file_ops() {
  // Built on the first call and shared from then on.
  static platform::windows::WindowsFileOps files;
  return files;
}

}  // namespace quelt
