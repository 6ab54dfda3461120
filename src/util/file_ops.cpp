#include "util/file_ops.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace quelt {
namespace {

std::unexpected<Error> last_error() { return fail_io({errno, std::generic_category()}); }

class SystemFileOps final : public FileOps {
 public:
  Result<UniqueFd> open(const std::filesystem::path& path, int flags, unsigned mode) override {
    // Files are never reached through a symbolic link; a folder (to flush it) may be one.
    const int extra = (flags & O_DIRECTORY) != 0 ? O_CLOEXEC : O_CLOEXEC | O_NOFOLLOW;
    int fd = -1;
    do {
      fd = ::open(path.c_str(), flags | extra, static_cast<mode_t>(mode));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      return last_error();
    }
    return UniqueFd(fd);
  }

  Status write_all(int fd, std::span<const std::uint8_t> bytes) override {
    std::size_t written = 0;
    while (written < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
      if (n < 0) {
        if (errno == EINTR) continue;
        return last_error();
      }
      written += static_cast<std::size_t>(n);
    }
    return {};
  }

  Status fsync(int fd) override {
    if (::fsync(fd) != 0) {
      return last_error();
    }
    return {};
  }

  Status link(const std::filesystem::path& existing,
              const std::filesystem::path& created) override {
    if (::link(existing.c_str(), created.c_str()) != 0) {
      return last_error();
    }
    return {};
  }

  Status rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) {
      return last_error();
    }
    return {};
  }

  Status unlink(const std::filesystem::path& path) override {
    if (::unlink(path.c_str()) != 0) {
      return last_error();
    }
    return {};
  }
};

}  // namespace

FileOps& system_file_ops() {
  static SystemFileOps files;
  return files;
}

Status sync_folder(FileOps& files, const std::filesystem::path& folder) {
  auto fd =
      files.open(folder.empty() ? std::filesystem::path(".") : folder, O_RDONLY | O_DIRECTORY, 0);
  if (!fd) {
    return fail(std::move(fd.error()));
  }
  return files.fsync(fd->get());
}

}  // namespace quelt
