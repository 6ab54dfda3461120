#include "boot_guard/data_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "util/atomic_file.hpp"

namespace quelt::boot_guard {

std::optional<std::filesystem::path> DataFolder::app_data_dir() const {
  auto base = folders_.local_app_data();
  if (!base) {
    return std::nullopt;
  }
  return *base / identifier_;
}

std::optional<std::filesystem::path> DataFolder::ensure_app_data_dir() const {
  auto dir = app_data_dir();
  if (!dir || !create_private_folder(*dir)) {
    return std::nullopt;
  }
  return dir;
}

std::optional<std::filesystem::path> DataFolder::marker_path(std::string_view name) const {
  auto dir = app_data_dir();
  if (!dir) {
    return std::nullopt;
  }
  return *dir / std::string(name);
}

void DataFolder::create_marker(std::string_view name) const {
  auto dir = app_data_dir();
  if (!dir) {
    return;
  }
  (void)create_private_folder(*dir);
  const auto path = *dir / std::string(name);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    return;
  }
  (void)!::write(fd, "1", 1);
  ::close(fd);
}

bool DataFolder::marker_exists(std::string_view name) const {
  auto path = marker_path(name);
  if (!path) {
    return false;
  }
  struct stat info {};
  return ::stat(path->c_str(), &info) == 0;
}

void DataFolder::remove_marker(std::string_view name) const {
  auto path = marker_path(name);
  if (!path) {
    return;
  }
  // A marker that is a folder is not removed: only files are markers we write.
  (void)::unlink(path->c_str());
}

void DataFolder::append_boot_log(std::string_view message) const {
  auto dir = app_data_dir();
  if (!dir) {
    return;
  }
  (void)create_private_folder(*dir);
  const auto path = *dir / "boot.log";

  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (!ec && size > kBootLogLimitBytes) {
    std::filesystem::remove(path, ec);
  }

  const auto since_epoch = clock_.wall_now().time_since_epoch();
  const auto seconds = since_epoch.count() < 0
                           ? 0
                           : std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();

  std::string line = std::to_string(seconds);
  line.push_back(' ');
  line.append(message);
  line.push_back('\n');

  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    return;
  }
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace quelt::boot_guard
