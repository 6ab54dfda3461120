#include "util/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <span>
#include <system_error>

#include "util/diagnostics.hpp"

namespace quelt {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

Status write_and_sync(FileOps& files, const std::filesystem::path& temporary,
                      std::string_view content, unsigned mode) {
  auto fd = files.open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (!fd) {
    return fail(std::move(fd.error()));
  }
  // Created owner-only; a wider mode is set exactly, whatever the umask.
  if (mode != 0600 && ::fchmod(fd->get(), static_cast<mode_t>(mode)) != 0) {
    return fail_io(last_error());
  }
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(content.data()),
                                            content.size());
  if (auto written = files.write_all(fd->get(), bytes); !written) {
    return written;
  }
  if (auto synced = files.fsync(fd->get()); !synced) {
    return synced;
  }
  if (::close(fd->release()) != 0) {
    return fail_io(last_error());
  }
  return {};
}

}  // namespace

Status write_file_atomically(const std::filesystem::path& target, std::string_view content,
                             const std::filesystem::path& temporary, FileOps& files,
                             unsigned mode) {
  auto status = write_and_sync(files, temporary, content, mode);
  if (status) {
    status = files.rename(temporary, target);
  }
  if (!status) {
    (void)files.unlink(temporary);
    return status;
  }
  if (auto synced = sync_folder(files, target.parent_path()); !synced) {
    diagnostics::warn("a replaced file's folder could not be flushed to disk", synced.error().text);
  }
  return {};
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
