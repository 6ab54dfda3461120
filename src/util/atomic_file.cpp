#include "util/atomic_file.hpp"

#include <cstdint>
#include <span>
#include <system_error>

#include "util/diagnostics.hpp"

namespace quelt {
namespace {

Status write_and_sync(FileOps& files, const std::filesystem::path& temporary,
                      std::string_view content, unsigned mode) {
  auto file = files.open(temporary, kOpenWrite | kOpenCreate | kOpenExclusive, 0600);
  if (!file) {
    return fail(std::move(file.error()));
  }
  // Created owner-only; a wider mode is set exactly, whatever the umask.
  if (mode != 0600) {
    if (auto set = files.set_mode(*file, mode); !set) {
      return set;
    }
  }
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(content.data()),
                                            content.size());
  if (auto written = files.write_all(*file, bytes); !written) {
    return written;
  }
  if (auto synced = files.flush(*file); !synced) {
    return synced;
  }
  return files.close(*file);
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

Status create_private_folder(const std::filesystem::path& folder, FileOps& files) {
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
  return files.create_folder(folder);
}

}  // namespace quelt
