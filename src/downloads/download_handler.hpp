#pragma once
// The main window's download handler: every download proceeds; a relative destination moves
// into the Downloads folder under a free name; a saved file gets the zone mark, a record in
// CompletedDownloads under a fresh random id and the event "quelt://download-finished"; any
// other end gives "quelt://download-failed".
//
// Everything here runs on the main thread, where the web view reports its downloads. Locks are
// held for one insertion, removal or append; events are sent after they are released.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/window.hpp"
#include "platform/zone_mark.hpp"
#include "shell/app.hpp"
#include "util/file_ops.hpp"
#include "util/guarded.hpp"

namespace quelt::downloads {

inline constexpr std::string_view kDownloadFinishedEvent = "quelt://download-finished";
inline constexpr std::string_view kDownloadFailedEvent = "quelt://download-failed";
// Internet zone.
inline constexpr std::string_view kZoneMarkContent = "[ZoneTransfer]\r\nZoneId=3\r\n";

// Destinations of the downloads in progress, by URL; one map per installed handler.
class ActiveDownloads {
 public:
  // Replaces any earlier entry for the URL. A poisoned lock records nothing.
  void insert(const std::string& url, std::filesystem::path destination);
  // Removes the URL's entry and hands its destination over; nothing when there is none or the
  // lock is poisoned.
  std::optional<std::filesystem::path> take(const std::string& url);
  // True when a download in progress is to be saved at `destination`.
  bool holds_destination(const std::filesystem::path& destination);

  Guarded<std::map<std::string, std::filesystem::path>>& entries_for_testing() { return entries_; }

 private:
  Guarded<std::map<std::string, std::filesystem::path>> entries_;
};

// Gives a saved file the zone mark unless it has one, and takes away any executable bit.
// Failures are ignored.
void mark_download_from_internet(platform::ZoneMark& zone_mark, FileOps& files,
                                 const std::filesystem::path& file);
// Records the saved file under a new id and announces it. A poisoned CompletedDownloads lock
// records and announces nothing.
void record_finished_download(shell::App& app, std::filesystem::path file);
void emit_download_failed(shell::App& app, const std::optional<std::filesystem::path>& file);

// Handles one download notification; always answers true (the download proceeds).
bool on_download_event(shell::App& app, ActiveDownloads& active, platform::ZoneMark& zone_mark,
                       platform::DownloadEvent& event);

// Installs the handler with an empty ActiveDownloads. The handler holds the application
// weakly and lets downloads proceed untouched once it is gone; `zone_mark` must outlive the
// window.
void install_download_handler(platform::WindowHandlers& handlers, const shell::AppHandle& app,
                              platform::ZoneMark& zone_mark);

}  // namespace quelt::downloads
