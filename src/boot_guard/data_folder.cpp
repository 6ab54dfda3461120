/*
 * Builds paths under the per-user data folder and does the marker and boot-log file work there.
 * Every operation starts from app_data_dir and quietly does nothing, or answers none or false,
 * when the platform gives no base folder. The writers try to create the folder first and ignore
 * the result, because the open that follows decides whether anything is written. A marker carries
 * its meaning by existing; its content is not read here.
 */
#include "boot_guard/data_folder.hpp"

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include "util/atomic_file.hpp"
#include "util/own_files.hpp"

namespace quelt::boot_guard {
namespace {

// Views the characters without copying, so `text` must outlive the returned span.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::optional<std::filesystem::path> DataFolder::app_data_dir() const {
  auto base = folders_.local_app_data();
  if (!base) {
    return std::nullopt;
  }
  return *base / identifier_;
}

std::optional<std::filesystem::path> DataFolder::ensure_app_data_dir() const {
  auto dir = app_data_dir();
  if (!dir || !create_private_folder(*dir, files_)) {
    return std::nullopt;
  }
  return dir;
}

void DataFolder::tighten() const {
  if (auto dir = app_data_dir()) {
    tighten_own_folder(*dir, files_);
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
  (void)create_private_folder(*dir, files_);
  // Truncation makes a repeated call harmless: an existing marker file is rewritten with the same
  // single byte.
  auto file = open_own_file(*dir / std::string(name), kOpenWrite | kOpenCreate | kOpenTruncate,
                            0600, files_);
  if (!file) {
    return;
  }
  (void)files_.write_all(*file, bytes_of("1"));
}

bool DataFolder::marker_exists(std::string_view name) const {
  auto path = marker_path(name);
  if (!path) {
    return false;
  }
  // A link counts when what it points to exists.
  auto info = files_.status(*path);
  // The link is opened through to its target, first as a file and then as a folder, so a dangling
  // link counts as no marker.
  if (info && info->type == FileType::kLink) {
    return files_.open(*path, kOpenRead | kOpenFollowLink, 0).has_value() ||
           files_.open(*path, kOpenRead | kOpenFolder | kOpenFollowLink, 0).has_value();
  }
  return info.has_value();
}

void DataFolder::remove_marker(std::string_view name) const {
  auto path = marker_path(name);
  if (!path) {
    return;
  }
  // A marker that is a folder is not removed: only files are markers we write.
  (void)files_.unlink(*path);
}

void DataFolder::append_boot_log(std::string_view message) const {
  auto dir = app_data_dir();
  if (!dir) {
    return;
  }
  (void)create_private_folder(*dir, files_);
  const auto path = *dir / "boot.log";

  // Started afresh when too long; only the program's own log, never what a link points to.
  const auto status = files_.status(path);
  // The limit itself is still allowed: a log of 65,536 bytes gets another line, one of 65,537 is
  // removed first. The file can therefore pass the limit by its last line. This must precede the
  // open below, which creates the new file.
  if (status && status->type == FileType::kRegular && status->size > kBootLogLimitBytes) {
    (void)files_.unlink(path);
  }

  const auto since_epoch = clock_.wall_now().time_since_epoch();
  // A wall clock set before 1970 is written as 0 instead of a negative number. Fractions are
  // dropped, so 1,999 ms gives 1.
  const auto seconds = since_epoch.count() < 0
                           ? 0
                           : std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();

  std::string line = std::to_string(seconds);
  line.push_back(' ');
  line.append(message);
  line.push_back('\n');

  // The line is complete by now, so it goes out in one write_all call on a handle opened for
  // appending, and earlier lines stay.
  auto file = open_own_file(path, kOpenWrite | kOpenCreate | kOpenAppend, 0600, files_);
  if (!file) {
    return;
  }
  (void)files_.write_all(*file, bytes_of(line));
}

}  // namespace quelt::boot_guard
