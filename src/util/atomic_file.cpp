#include "util/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "util/unique_handle.hpp"

namespace quelt {
namespace {

void close_fd(int fd) { ::close(fd); }
using UniqueFd = UniqueHandle<int, close_fd, -1>;

std::error_code last_error() { return {errno, std::generic_category()}; }

Status write_and_sync(const std::filesystem::path& temporary, std::string_view content,
                      unsigned mode) {
  UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd) {
    return fail_io(last_error());
  }
  if (mode != 0600 && ::fchmod(fd.get(), static_cast<mode_t>(mode)) != 0) {
    return fail_io(last_error());
  }
  std::size_t written = 0;
  while (written < content.size()) {
    const ssize_t n = ::write(fd.get(), content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_io(last_error());
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0) {
    return fail_io(last_error());
  }
  if (::close(fd.release()) != 0) {
    return fail_io(last_error());
  }
  return {};
}

}  // namespace

Status write_file_atomically(const std::filesystem::path& target, std::string_view content,
                             const std::filesystem::path& temporary, unsigned mode) {
  auto status = write_and_sync(temporary, content, mode);
  if (status) {
    std::error_code ec;
    std::filesystem::rename(temporary, target, ec);
    if (ec) {
      status = fail_io(ec);
    }
  }
  if (!status) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
  }
  return status;
}

Status create_private_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  if (std::filesystem::is_directory(folder, ec)) {
    return {};
  }
  const auto parent = folder.parent_path();
  if (!parent.empty() && parent != folder) {
    std::filesystem::create_directories(parent, ec);
    if (ec) {
      return fail_io(ec);
    }
  }
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail_io(last_error());
  }
  return {};
}

}  // namespace quelt
