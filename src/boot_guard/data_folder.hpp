#pragma once
// The per-user data folder, the boot log and the marker files.
//
// Nothing here reports an error or stops the program: the boot log is where problems are
// reported, so its own failures have nowhere to go. Files are written only where they are
// regular files of this user, never through a symbolic link. Callable from any thread; every call
// resolves the folder afresh and keeps no file open.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.hpp"
#include "platform/known_folders.hpp"
#include "util/file_ops.hpp"

namespace quelt::boot_guard {

inline constexpr std::string_view kMarkerCompatMode = "compat_mode";
inline constexpr std::string_view kMarkerResetPending = "webview_reset_pending";
inline constexpr std::string_view kMarkerStalled = "webview_stalled";

// A log larger than this is started afresh before the next line.
inline constexpr std::uintmax_t kBootLogLimitBytes = 65'536;

class DataFolder {
 public:
  DataFolder(platform::KnownFolders& folders, platform::Clock& clock, std::string identifier,
             FileOps& files = system_file_ops())
      : folders_(folders), clock_(clock), identifier_(std::move(identifier)), files_(files) {}

  // The local application-data folder joined with the application identifier; creates nothing.
  std::optional<std::filesystem::path> app_data_dir() const;
  // Creates the data folder (owner-only) with its parents; answers it, or none on failure.
  std::optional<std::filesystem::path> ensure_app_data_dir() const;

  // Makes the data folder and the files directly in it owner-only again (start-up).
  void tighten() const;

  std::optional<std::filesystem::path> marker_path(std::string_view name) const;
  void create_marker(std::string_view name) const;
  bool marker_exists(std::string_view name) const;
  void remove_marker(std::string_view name) const;

  // Appends "<unix seconds> <message>\n" to boot.log.
  void append_boot_log(std::string_view message) const;

  platform::Clock& clock() const { return clock_; }
  // The file port the data folder's files go through; settings and downloads use it too.
  FileOps& files() const { return files_; }

 private:
  platform::KnownFolders& folders_;
  platform::Clock& clock_;
  std::string identifier_;
  FileOps& files_;
};

}  // namespace quelt::boot_guard
