#include "util/own_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>

namespace quelt {
namespace {

std::unexpected<Error> last_error() { return fail_io({errno, std::generic_category()}); }

bool is_own_regular_file(int fd) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid();
}

// Opens one entry of an open folder without following a link; -1 when it is none of ours.
int open_entry(int folder, const char* name) {
  int fd = -1;
  do {
    fd = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// open_own_file with the failure as an errno value.
std::expected<UniqueFd, int> open_own(const std::filesystem::path& path, int flags,
                                      unsigned mode) {
  const bool truncate = (flags & O_TRUNC) != 0;
  const int open_flags = (flags & ~O_TRUNC) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int raw = -1;
  do {
    raw = ::open(path.c_str(), open_flags, static_cast<mode_t>(mode));
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) {
    return std::unexpected(errno);
  }
  UniqueFd fd(raw);
  if (!is_own_regular_file(fd.get())) {
    return std::unexpected(EPERM);
  }
  if (truncate && ::ftruncate(fd.get(), 0) != 0) {
    return std::unexpected(errno);
  }
  return fd;
}

}  // namespace

Result<UniqueFd> open_own_file(const std::filesystem::path& path, int flags, unsigned mode) {
  auto fd = open_own(path, flags, mode);
  if (!fd) return fail_io({fd.error(), std::generic_category()});
  return std::move(*fd);
}

Result<std::optional<std::string>> read_own_file(const std::filesystem::path& path,
                                                 std::size_t max_bytes) {
  auto fd = open_own(path, O_RDONLY, 0);
  if (!fd) {
    if (fd.error() == ENOENT) return std::optional<std::string>();
    return fail_io({fd.error(), std::generic_category()});
  }
  struct stat info {};
  if (::fstat(fd->get(), &info) != 0) return last_error();
  if (static_cast<std::uintmax_t>(info.st_size) > max_bytes) {
    return fail_io(std::make_error_code(std::errc::file_too_large));
  }
  // One byte more than allowed shows a file that grew meanwhile.
  std::string text(static_cast<std::size_t>(info.st_size) + 1, '\0');
  std::size_t at = 0;
  for (;;) {
    if (at == text.size()) {
      if (text.size() > max_bytes) return fail_io(std::make_error_code(std::errc::file_too_large));
      text.resize(std::min(max_bytes + 1, text.size() * 2));
    }
    const ssize_t got = ::read(fd->get(), text.data() + at, text.size() - at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return last_error();
    if (got == 0) break;
    at += static_cast<std::size_t>(got);
  }
  text.resize(at);
  return std::optional(std::move(text));
}

void tighten_own_folder(const std::filesystem::path& folder) {
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) {
    return;
  }
  struct stat info {};
  if (::fstat(dir.get(), &info) != 0 || info.st_uid != ::geteuid()) {
    return;
  }
  if ((info.st_mode & 07777) != 0700) {
    (void)::fchmod(dir.get(), 0700);
  }
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const auto name = entry.path().filename();
    UniqueFd file(open_entry(dir.get(), name.c_str()));
    if (!file || !is_own_regular_file(file.get())) {
      continue;
    }
    struct stat file_info {};
    if (::fstat(file.get(), &file_info) == 0 && (file_info.st_mode & 077) != 0) {
      (void)::fchmod(file.get(), file_info.st_mode & 07700);
    }
  }
}

}  // namespace quelt
