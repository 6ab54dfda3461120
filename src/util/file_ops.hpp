#pragma once
// The file port: every file operation of the core goes through it, so that the same code runs
// on each system (file_ops_linux.cpp, platform/windows/file_ops_windows.cpp) and a test can
// make the Nth open, write, flush, link, rename or unlink fail and check what the failure
// leaves on disk. Production code passes system_file_ops(), the system's own backend.
//
// Paths are std::filesystem::path values; a backend converts them to its system's form at its
// edge (UTF-16 on Windows), and hands back names from a listing the same way.
//
// Failures are of kind kNotFound when nothing is at the path (or a folder on the way is
// missing), kIo otherwise, with the system's text "<system message> (os error <code>)".
// The system backends keep no state and may be used from any thread.

#include <cstdint>
#include <filesystem>
#include <span>
#include <utility>
#include <vector>

#include "util/result.hpp"

namespace quelt {

// An open file or folder; closes it when it goes. What `native` holds belongs to the backend
// that opened it (a descriptor, a handle).
class File {
 public:
  using Native = std::intptr_t;
  using Closer = void (*)(Native) noexcept;

  File() = default;
  File(Native native, Closer closer) : native_(native), closer_(closer) {}
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept
      : native_(std::exchange(other.native_, 0)), closer_(std::exchange(other.closer_, nullptr)) {}
  File& operator=(File&& other) noexcept {
    if (this != &other) {
      reset();
      native_ = std::exchange(other.native_, 0);
      closer_ = std::exchange(other.closer_, nullptr);
    }
    return *this;
  }
  ~File() { reset(); }

  explicit operator bool() const { return closer_ != nullptr; }
  Native native() const { return native_; }
  // Gives the native value up without closing it.
  Native release() {
    closer_ = nullptr;
    return std::exchange(native_, 0);
  }
  void reset() noexcept {
    if (auto closer = std::exchange(closer_, nullptr)) {
      closer(std::exchange(native_, 0));
    }
  }

 private:
  Native native_ = 0;
  Closer closer_ = nullptr;
};

// How open() opens: one access mode, with any of the others (a type of its own, so that no
// system's flag values can be passed by mistake).
enum class OpenFlags : unsigned {};
constexpr OpenFlags operator|(OpenFlags a, OpenFlags b) {
  return OpenFlags(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
constexpr OpenFlags operator&(OpenFlags a, OpenFlags b) {
  return OpenFlags(static_cast<unsigned>(a) & static_cast<unsigned>(b));
}
constexpr OpenFlags operator~(OpenFlags a) { return OpenFlags(~static_cast<unsigned>(a)); }
constexpr bool has(OpenFlags flags, OpenFlags flag) { return (flags & flag) == flag; }

inline constexpr OpenFlags kOpenRead{0x0};
inline constexpr OpenFlags kOpenWrite{0x1};
inline constexpr OpenFlags kOpenReadWrite{0x2};
inline constexpr OpenFlags kOpenAccessMask{0x3};
inline constexpr OpenFlags kOpenCreate{0x4};       // create when missing, with `mode`
inline constexpr OpenFlags kOpenExclusive{0x8};    // with kOpenCreate: fail when anything is there
inline constexpr OpenFlags kOpenTruncate{0x10};    // empty the file
inline constexpr OpenFlags kOpenAppend{0x20};      // every write goes to the end
inline constexpr OpenFlags kOpenFolder{0x40};      // a folder, to list or flush it; nothing else
inline constexpr OpenFlags kOpenFollowLink{0x80};  // a symbolic link at the path is followed

enum class FileType { kRegular, kFolder, kLink, kOther };

struct FileStatus {
  FileType type = FileType::kOther;
  std::uintmax_t size = 0;
  std::uintmax_t links = 1;
  // Owned by the account this program runs as.
  bool own = false;
  // Permission bits where the system has them (0 on Windows, where access lists rule).
  unsigned mode = 0;
};

class FileOps {
 public:
  virtual ~FileOps() = default;

  // Opens `path`. A symbolic link (a reparse point on Windows) at the path is never followed
  // unless kOpenFollowLink is given: it fails to open. Never waits on a FIFO, never becomes a
  // controlling terminal, and is not inherited by child processes. `mode` is the new file's
  // permission bits where the system has them.
  virtual Result<File> open(const std::filesystem::path& path, OpenFlags flags,
                            unsigned mode = 0600) = 0;
  // Up to into.size() bytes at the file's position; 0 at its end. Resumes interrupted calls.
  virtual Result<std::size_t> read(File& file, std::span<std::uint8_t> into) = 0;
  // Writes every byte, resuming after short writes and interrupted calls.
  virtual Status write_all(File& file, std::span<const std::uint8_t> bytes) = 0;
  // Moves the file's position to `offset` from its start.
  virtual Status seek(File& file, std::uintmax_t offset) = 0;
  // Cuts or extends the file to `size` bytes.
  virtual Status truncate(File& file, std::uintmax_t size) = 0;
  // Flushes the file's (or folder's) data and metadata to the disk.
  virtual Status flush(File& file) = 0;
  // Closes the file, reporting a failure the system only tells at closing.
  virtual Status close(File& file) = 0;
  // What the open file is.
  virtual Result<FileStatus> status(File& file) = 0;
  // What is at `path` itself: a symbolic link is reported, not followed.
  virtual Result<FileStatus> status(const std::filesystem::path& path) = 0;
  // Sets the permission bits exactly, whatever the umask (nothing to do on Windows).
  virtual Status set_mode(File& file, unsigned mode) = 0;
  // Leaves the open file at `path` (this user's regular file, checked by the caller) readable
  // and writable by this account only. The error's text is the reason alone.
  virtual Status restrict_to_owner(File& file, const std::filesystem::path& path) = 0;
  // Creates the folder `path` (its parent must exist) with the permission bits `mode` less the
  // umask where the system has them (0700: owner-only). Anything already at the path is not an
  // error.
  virtual Status create_folder(const std::filesystem::path& path, unsigned mode) = 0;
  // The names of the entries in the folder `path` (without "." and ".."), in no particular order.
  virtual Result<std::vector<std::filesystem::path>> list(const std::filesystem::path& path) = 0;
  // A hard link `created` to the file at `existing` (a symbolic link is linked, not followed).
  virtual Status link(const std::filesystem::path& existing,
                      const std::filesystem::path& created) = 0;
  // Replaces `to` by `from` in one step.
  virtual Status rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // Removes one name of a file (never a folder).
  virtual Status unlink(const std::filesystem::path& path) = 0;
  // Removes the empty folder `path` (a symbolic link at the path is not followed: an error).
  virtual Status remove_folder(const std::filesystem::path& path) = 0;
};

// Passes every call on to another backend; a test derives from it to change a few.
class ForwardingFileOps : public FileOps {
 public:
  explicit ForwardingFileOps(FileOps& inner) : inner_(inner) {}

  Result<File> open(const std::filesystem::path& path, OpenFlags flags, unsigned mode) override {
    return inner_.open(path, flags, mode);
  }
  Result<std::size_t> read(File& file, std::span<std::uint8_t> into) override {
    return inner_.read(file, into);
  }
  Status write_all(File& file, std::span<const std::uint8_t> bytes) override {
    return inner_.write_all(file, bytes);
  }
  Status seek(File& file, std::uintmax_t offset) override { return inner_.seek(file, offset); }
  Status truncate(File& file, std::uintmax_t size) override { return inner_.truncate(file, size); }
  Status flush(File& file) override { return inner_.flush(file); }
  Status close(File& file) override { return inner_.close(file); }
  Result<FileStatus> status(File& file) override { return inner_.status(file); }
  Result<FileStatus> status(const std::filesystem::path& path) override {
    return inner_.status(path);
  }
  Status set_mode(File& file, unsigned mode) override { return inner_.set_mode(file, mode); }
  Status restrict_to_owner(File& file, const std::filesystem::path& path) override {
    return inner_.restrict_to_owner(file, path);
  }
  Status create_folder(const std::filesystem::path& path, unsigned mode) override {
    return inner_.create_folder(path, mode);
  }
  Result<std::vector<std::filesystem::path>> list(const std::filesystem::path& path) override {
    return inner_.list(path);
  }
  Status link(const std::filesystem::path& existing,
              const std::filesystem::path& created) override {
    return inner_.link(existing, created);
  }
  Status rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    return inner_.rename(from, to);
  }
  Status unlink(const std::filesystem::path& path) override { return inner_.unlink(path); }
  Status remove_folder(const std::filesystem::path& path) override {
    return inner_.remove_folder(path);
  }

 protected:
  FileOps& inner() { return inner_; }

 private:
  FileOps& inner_;
};

// The system's backend.
FileOps& system_file_ops();

// Opens `folder` and flushes it, so that a rename or a new name inside it survives a crash.
Status sync_folder(FileOps& files, const std::filesystem::path& folder);

// Removes what is at `path`, a folder with everything in it; a symbolic link is removed, never
// followed. Nothing there is no error; the first other failure ends the removal.
Status remove_tree(FileOps& files, const std::filesystem::path& path);

// True when `failure` says that nothing is at the path.
inline bool is_not_found(const Error& failure) { return failure.kind == ErrorKind::kNotFound; }

}  // namespace quelt
