#include "util/own_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

}  // namespace

Result<UniqueFd> open_own_file(const std::filesystem::path& path, int flags, unsigned mode) {
  const bool truncate = (flags & O_TRUNC) != 0;
  const int open_flags = (flags & ~O_TRUNC) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int raw = -1;
  do {
    raw = ::open(path.c_str(), open_flags, static_cast<mode_t>(mode));
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) {
    return last_error();
  }
  UniqueFd fd(raw);
  if (!is_own_regular_file(fd.get())) {
    return fail_io(std::make_error_code(std::errc::operation_not_permitted));
  }
  if (truncate && ::ftruncate(fd.get(), 0) != 0) {
    return last_error();
  }
  return fd;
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
