// The file port on POSIX system calls.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>

#include "util/file_ops.hpp"

namespace quelt {
namespace {

// ENOTDIR counts as not found too: with a regular file at "a", looking up "a/b" gives ENOTDIR, and
// nothing can exist at that path.
std::unexpected<Error> error_of(int code) {
  Error error{ErrorKind::kIo, os_error_text({code, std::generic_category()})};
  if (code == ENOENT || code == ENOTDIR) {
    error.kind = ErrorKind::kNotFound;
  }
  return fail(std::move(error));
}

// Call it straight after the failed system call, before anything else can overwrite errno.
std::unexpected<Error> last_error() { return error_of(errno); }

// The closer for File's destructor and reset(), which cannot report a failure, so the result is
// dropped; LinuxFileOps::close() reports it.
void close_fd(File::Native fd) noexcept { ::close(static_cast<int>(fd)); }

int fd_of(const File& file) { return static_cast<int>(file.native()); }

// Shared by both status() overloads. Sockets, FIFOs and devices match no branch and keep the
// default kOther.
FileStatus status_of(const struct stat& info) {
  FileStatus status;
  if (S_ISREG(info.st_mode)) {
    status.type = FileType::kRegular;
  } else if (S_ISDIR(info.st_mode)) {
    status.type = FileType::kFolder;
  } else if (S_ISLNK(info.st_mode)) {
    status.type = FileType::kLink;
  }
  // A negative size would wrap to a huge unsigned value, so it becomes 0.
  status.size = info.st_size < 0 ? 0 : static_cast<std::uintmax_t>(info.st_size);
  status.links = static_cast<std::uintmax_t>(info.st_nlink);
  status.own = info.st_uid == ::geteuid();
  // Drops the file type bits and keeps the permission, set-id and sticky bits: 0100644 becomes
  // 0644.
  status.mode = static_cast<unsigned>(info.st_mode & 07777);
  return status;
}

class LinuxFileOps final : public FileOps {
 public:
  Result<File> open(const std::filesystem::path& path, OpenFlags flags, unsigned mode) override {
    int system_flags = O_CLOEXEC | O_NOCTTY;
    // The access mode is a two-bit value, not a set of flags: kOpenRead is 0, so has(flags,
    // kOpenRead) is true for any flags. Hence the mask and the comparison of the whole value.
    switch (flags & kOpenAccessMask) {
      case kOpenWrite:
        system_flags |= O_WRONLY;
        break;
      case kOpenReadWrite:
        system_flags |= O_RDWR;
        break;
      default:
        system_flags |= O_RDONLY;
        break;
    }
    if (has(flags, kOpenCreate)) system_flags |= O_CREAT;
    if (has(flags, kOpenExclusive)) system_flags |= O_EXCL;
    if (has(flags, kOpenTruncate)) system_flags |= O_TRUNC;
    if (has(flags, kOpenAppend)) system_flags |= O_APPEND;
    if (has(flags, kOpenFolder)) {
      system_flags |= O_DIRECTORY;
    } else {
      system_flags |= O_NONBLOCK;  // a FIFO planted at the path never blocks the open
    }
    // O_NOFOLLOW covers the last path component only; links among the folders before it are still
    // followed.
    if (!has(flags, kOpenFollowLink)) system_flags |= O_NOFOLLOW;
    int fd = -1;
    do {
      // The mode matters only when O_CREAT makes a new file, and the umask is taken off it;
      // set_mode() gives exact bits.
      fd = ::open(path.c_str(), system_flags, static_cast<mode_t>(mode));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      return last_error();
    }
    return File(fd, &close_fd);
  }

  Result<std::size_t> read(File& file, std::span<std::uint8_t> into) override {
    for (;;) {
      const ssize_t n = ::read(fd_of(file), into.data(), into.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return last_error();
    }
  }

  Status write_all(File& file, std::span<const std::uint8_t> bytes) override {
    // Counts the bytes already accepted. If 10 bytes are given and the first write takes 4, the
    // next one starts at offset 4 with 6 left. An empty span makes no system call. After an error,
    // the bytes written so far stay in the file.
    std::size_t written = 0;
    while (written < bytes.size()) {
      const ssize_t n = ::write(fd_of(file), bytes.data() + written, bytes.size() - written);
      if (n < 0) {
        if (errno == EINTR) continue;
        return last_error();
      }
      written += static_cast<std::size_t>(n);
    }
    return {};
  }

  Status seek(File& file, std::uintmax_t offset) override {
    if (::lseek(fd_of(file), static_cast<off_t>(offset), SEEK_SET) < 0) return last_error();
    return {};
  }

  Status truncate(File& file, std::uintmax_t size) override {
    if (::ftruncate(fd_of(file), static_cast<off_t>(size)) != 0) return last_error();
    return {};
  }

  Status flush(File& file) override {
    if (::fsync(fd_of(file)) != 0) return last_error();
    return {};
  }

  Status close(File& file) override {
    // release() empties the File before the call, so its destructor cannot close the same
    // descriptor again, even when this close fails. By then the number may belong to a file opened
    // by another thread.
    if (::close(static_cast<int>(file.release())) != 0) return last_error();
    return {};
  }

  Result<FileStatus> status(File& file) override {
    struct stat info {};
    if (::fstat(fd_of(file), &info) != 0) return last_error();
    return status_of(info);
  }

  Result<FileStatus> status(const std::filesystem::path& path) override {
    struct stat info {};
    // lstat describes the link itself, which remove_tree relies on to tell a link from a real
    // folder.
    if (::lstat(path.c_str(), &info) != 0) return last_error();
    return status_of(info);
  }

  Status set_mode(File& file, unsigned mode) override {
    if (::fchmod(fd_of(file), static_cast<mode_t>(mode)) != 0) return last_error();
    return {};
  }

  Status restrict_to_owner(File& file, const std::filesystem::path& /*path*/) override {
    // Mode 0600, set through the open descriptor, so the path is not needed and a rename meanwhile
    // cannot redirect the change.
    return set_mode(file, S_IRUSR | S_IWUSR);
  }

  Status create_folder(const std::filesystem::path& path, unsigned mode) override {
    if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST)
      return last_error();
    return {};
  }

  Result<std::vector<std::filesystem::path>> list(const std::filesystem::path& path) override {
    // The unique_ptr closes the listing on each way out, including an exception while names grows.
    std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(path.c_str()), &::closedir);
    if (!listing) return last_error();
    std::vector<std::filesystem::path> names;
    while (const dirent* entry = ::readdir(listing.get())) {
      // The view points into the entry, which the next readdir may overwrite; emplace_back copies
      // the text into a path of its own.
      const std::string_view name(entry->d_name);
      if (name != "." && name != "..") names.emplace_back(name);
    }
    return names;
  }

  Status link(const std::filesystem::path& existing,
              const std::filesystem::path& created) override {
    // An existing `created` is not replaced: the call fails with EEXIST, reported as kIo.
    if (::link(existing.c_str(), created.c_str()) != 0) return last_error();
    return {};
  }

  Status rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    // Both paths must be on the same file system; otherwise the call fails with EXDEV and nothing
    // is moved.
    if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
    return {};
  }

  Status unlink(const std::filesystem::path& path) override {
    if (::unlink(path.c_str()) != 0) return last_error();
    return {};
  }

  Status remove_folder(const std::filesystem::path& path) override {
    if (::rmdir(path.c_str()) != 0) return last_error();
    return {};
  }
};

}  // namespace

FileOps& system_file_ops() {
  // Built on the first call, which the language makes thread-safe, and shared by all callers; this
  // works because the class has no fields.
  static LinuxFileOps files;
  return files;
}

}  // namespace quelt
