#pragma once
// The file port (util/file_ops.hpp) on Win32 calls: CreateFileW on the UTF-16 path, never
// following a reparse point unless asked (FILE_FLAG_OPEN_REPARSE_POINT; one found where a file
// is meant is refused with error 1921), CREATE_NEW for an exclusive create, ReadFile/WriteFile,
// FlushFileBuffers (a folder is opened with write access so that it can be flushed),
// SetEndOfFile, GetFileInformationByHandle and the owner from the file's security descriptor,
// CreateDirectoryW, FindFirstFileW, CreateHardLinkW, MoveFileExW replacing the target in one step
// (written through), DeleteFileW. Files are shared for reading, writing and deleting, as a file
// being replaced must be. A folder is opened only with kOpenFolder (without it a folder fails
// with "access denied"); with it anything but a folder is refused (error 267). Permission bits
// have no meaning here: the key-file restriction sets the access list with icacls
// (account_restriction_windows.hpp). Failures carry the system error text
// ("<message> (os error <code>)"). No state; any thread.

#include "util/file_ops.hpp"

namespace quelt::platform::windows {

class WindowsFileOps final : public FileOps {
 public:
  Result<File> open(const std::filesystem::path& path, OpenFlags flags, unsigned mode) override;
  Result<std::size_t> read(File& file, std::span<std::uint8_t> into) override;
  Status write_all(File& file, std::span<const std::uint8_t> bytes) override;
  Status seek(File& file, std::uintmax_t offset) override;
  Status truncate(File& file, std::uintmax_t size) override;
  Status flush(File& file) override;
  Status close(File& file) override;
  Result<FileStatus> status(File& file) override;
  Result<FileStatus> status(const std::filesystem::path& path) override;
  Status set_mode(File& file, unsigned mode) override;
  Status restrict_to_owner(File& file, const std::filesystem::path& path) override;
  Status create_folder(const std::filesystem::path& path, unsigned mode) override;
  Result<std::vector<std::filesystem::path>> list(const std::filesystem::path& path) override;
  Status link(const std::filesystem::path& existing, const std::filesystem::path& created) override;
  Status rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
  Status unlink(const std::filesystem::path& path) override;
  Status remove_folder(const std::filesystem::path& path) override;
};

}  // namespace quelt::platform::windows
