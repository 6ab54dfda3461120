#pragma once
// The file operations that atomic writes and the device's key files go through: a seam, so
// that a test can make the Nth open, write, fsync, link, rename or unlink fail and check what
// the failure leaves on disk. Production code passes system_file_ops(), the plain system calls.
//
// Failures are I/O errors (kind kIo) with the text "<system message> (os error <code>)".
// The system implementation keeps no state and may be used from any thread.

#include <cstdint>
#include <filesystem>
#include <span>

#include "util/result.hpp"
#include "util/unique_fd.hpp"

namespace quelt {

class FileOps {
 public:
  virtual ~FileOps() = default;

  // open(2); O_CLOEXEC is always added, and O_NOFOLLOW unless a folder is opened
  // (O_DIRECTORY). Answers the owned descriptor.
  virtual Result<UniqueFd> open(const std::filesystem::path& path, int flags, unsigned mode) = 0;
  // Writes every byte, resuming after short writes and interrupted calls.
  virtual Status write_all(int fd, std::span<const std::uint8_t> bytes) = 0;
  // Flushes the file's (or folder's) data and metadata to the disk.
  virtual Status fsync(int fd) = 0;
  // A hard link `created` to the file at `existing` (a symbolic link is linked, not followed).
  virtual Status link(const std::filesystem::path& existing,
                      const std::filesystem::path& created) = 0;
  // Replaces `to` by `from` in one step.
  virtual Status rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // Removes one name of a file (never a folder).
  virtual Status unlink(const std::filesystem::path& path) = 0;
};

// The real system calls.
FileOps& system_file_ops();

// Opens `folder` and fsyncs it, so that a rename or a new name inside it survives a crash.
Status sync_folder(FileOps& files, const std::filesystem::path& folder);

}  // namespace quelt
