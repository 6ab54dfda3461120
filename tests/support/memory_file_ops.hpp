#pragma once
// The file port over a file system held in memory, so that the core's file work can be run
// and inspected without a disk. It keeps folders, regular files (hard links share one content
// and count their names), symbolic links, an owner flag and permission bits per entry, and
// open files with their own positions. Failures carry the POSIX codes the Linux backend would
// report, in the same "<message> (os error <code>)" form and with the same kinds.
//
// Every path starting with a root (or none) is under that root's folder, which always exists.
// A symbolic link on the way to an entry is followed; one at the path itself only where the
// port says so. One lock guards the whole tree, so any thread may use it.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "util/file_ops.hpp"

namespace quelt::testing {

class MemoryFileOps final : public FileOps {
 public:
  MemoryFileOps();
  ~MemoryFileOps() override;
  MemoryFileOps(const MemoryFileOps&) = delete;
  MemoryFileOps& operator=(const MemoryFileOps&) = delete;

  Result<File> open(const std::filesystem::path& path, OpenFlags flags,
                    unsigned mode = 0600) override;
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

  // What a test sets up beyond the port: a symbolic link at `path` to `target` (relative to
  // the link's folder unless absolute), and entries of another account.
  Status make_symbolic_link(const std::filesystem::path& path, const std::filesystem::path& target);
  Status set_owned(const std::filesystem::path& path, bool own);
  // Files opened and not closed yet (a File that went without close() is closed too).
  std::size_t open_files() const;

 private:
  struct Node;
  struct Handle;
  struct Tree;
  struct Place;

  static void close_handle(File::Native native) noexcept;
  static std::unexpected<Error> failure(std::errc code);
  static FileStatus status_of(const Node& node);
  // Both with the tree's lock held.
  Result<Handle*> handle_of(const File& file) const;
  Result<Place> find(const std::filesystem::path& path, bool follow_last, int depth = 0);
  // Runs `act` under the lock on the open file, or on the place of an entry that must exist.
  template <typename Act>
  auto on_handle(const File& file, Act act);
  template <typename Act>
  auto on_entry(const std::filesystem::path& path, bool follow_last, Act act);

  std::shared_ptr<Tree> tree_;
};

// Set-up and look-up through any backend: a file holding `content` (missing folders on the way
// made first), and the whole content of a file.
Status put_file(FileOps& files, const std::filesystem::path& path, std::string_view content,
                unsigned mode = 0600);
Result<std::string> read_whole(FileOps& files, const std::filesystem::path& path);

}  // namespace quelt::testing
