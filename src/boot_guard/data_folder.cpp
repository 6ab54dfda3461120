#include "boot_guard/data_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "util/atomic_file.hpp"
#include "util/own_files.hpp"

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

void DataFolder::tighten() const {
  if (auto dir = app_data_dir()) {
    tighten_own_folder(*dir);
  }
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
  auto fd = open_own_file(*dir / std::string(name), O_WRONLY | O_CREAT | O_TRUNC);
  if (!fd) {
    return;
  }
  (void)!::write(fd->get(), "1", 1);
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

  // Started afresh when too long; only the program's own log, never what a link points to.
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(path, ec);
  if (!ec && std::filesystem::is_regular_file(status)) {
    const auto size = std::filesystem::file_size(path, ec);
    if (!ec && size > kBootLogLimitBytes) {
      std::filesystem::remove(path, ec);
    }
  }

  const auto since_epoch = clock_.wall_now().time_since_epoch();
  const auto seconds = since_epoch.count() < 0
                           ? 0
                           : std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();

  std::string line = std::to_string(seconds);
  line.push_back(' ');
  line.append(message);
  line.push_back('\n');

  auto fd = open_own_file(path, O_WRONLY | O_CREAT | O_APPEND);
  if (!fd) {
    return;
  }
  (void)!::write(fd->get(), line.data(), line.size());
}

}  // namespace quelt::boot_guard
