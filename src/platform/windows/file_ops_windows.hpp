#pragma once
// The file operations of atomic writes on Windows (util/file_ops.hpp): CreateFileW behind a C
// runtime descriptor, WriteFile, FlushFileBuffers, CreateHardLinkW, MoveFileExW replacing the
// target in one step (written through), DeleteFileW. Files are shared for reading, writing and
// deleting, as a file being replaced must be; a reparse point is opened itself, never followed.
//
// open() understands the access mode, O_CREAT, O_EXCL, O_TRUNC and kOpenFolder; other flags
// are refused as an invalid parameter. Without kOpenFolder a folder is not opened (access
// denied); with it anything but a folder is refused (error 267, an invalid folder name).
// `mode` has no meaning here: access lists are set separately
// (account_restriction_windows.hpp). Failures carry the system error text
// ("<message> (os error <code>)"). No state; any thread.

#include "util/file_ops.hpp"

namespace quelt::platform::windows {

// The port's O_DIRECTORY, which this C runtime does not define: a bit none of its flags use.
inline constexpr int kOpenFolder = 0x200000;

class WindowsFileOps final : public FileOps {
 public:
  Result<UniqueFd> open(const std::filesystem::path& path, int flags, unsigned mode) override;
  Status write_all(int fd, std::span<const std::uint8_t> bytes) override;
  Status fsync(int fd) override;
  Status link(const std::filesystem::path& existing, const std::filesystem::path& created) override;
  Status rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
  Status unlink(const std::filesystem::path& path) override;
};

}  // namespace quelt::platform::windows
