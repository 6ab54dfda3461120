/*
 * Follows a web view download from request to finish and tells the page how it ended. A request
 * gets its destination chosen and remembered by URL in ActiveDownloads; the finish takes that
 * entry out again. A successful file is marked as coming from the internet, loses its execute
 * bits, is recorded in CompletedDownloads under a new id and is then announced with that id. A
 * failure, or a finish without any known path, is announced as failed.
 */
#include "downloads/download_handler.hpp"

#include <array>
#include <cstdint>
#include <utility>

#include "downloads/completed_downloads.hpp"
#include "downloads/download_names.hpp"
#include "downloads/open_rules.hpp"
#include "util/json_write.hpp"
#include "util/uuid.hpp"

namespace quelt::downloads {
namespace {

// Random bytes shaped into a version 4 UUID: the high half of byte 6 becomes 4 and the top two
// bits of byte 8 become binary 10. For example, 0xB7 in byte 6 turns into 0x47, and 0xFF in byte 8
// into 0xBF.
std::string new_download_id(platform::RandomSource& random) {
  Uuid id;
  random.fill(id.bytes);
  id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0FU) | 0x40U);
  id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3FU) | 0x80U);
  return id.hyphenated();
}

void broadcast(shell::App& app, std::string_view event, const std::string& payload) {
  (void)app.platform().shell.emit(event, payload, "");
}

void remove_executable_bits(FileOps& files, const std::filesystem::path& file) {
  constexpr unsigned kExecuteBits = 0111;
  // Opened without following a link, and checked again once open, so that only this regular
  // file changes.
  auto named = files.status(file);
  if (!named || named->type != FileType::kRegular) return;
  auto opened = files.open(file, kOpenRead);
  if (!opened) return;
  auto status = files.status(*opened);
  // Only the execute bits are dropped: 0755 becomes 0644, while 0644 needs no change and is left
  // alone.
  if (status && status->type == FileType::kRegular && (status->mode & kExecuteBits) != 0) {
    (void)files.set_mode(*opened, status->mode & ~kExecuteBits);
  }
  (void)files.close(*opened);
}

}  // namespace

void ActiveDownloads::insert(const std::string& url, std::filesystem::path destination) {
  auto locked = entries_.lock();
  if (!locked) return;
  (**locked)[url] = std::move(destination);
}

// Lookup and removal happen under one lock, so an entry is handed out once and its destination no
// longer counts as held.
std::optional<std::filesystem::path> ActiveDownloads::take(const std::string& url) {
  auto locked = entries_.lock();
  if (!locked) return std::nullopt;
  auto found = (*locked)->find(url);
  if (found == (*locked)->end()) return std::nullopt;
  auto destination = std::move(found->second);
  (*locked)->erase(found);
  return destination;
}

// The map is keyed by URL, so finding a path means walking all entries. A poisoned lock answers as
// if nothing were held.
bool ActiveDownloads::holds_destination(const std::filesystem::path& destination) {
  auto locked = entries_.lock();
  if (!locked) return false;
  for (const auto& [url, path] : **locked) {
    if (path == destination) return true;
  }
  return false;
}

void mark_download_from_internet(platform::ZoneMark& zone_mark, FileOps& files,
                                 const std::filesystem::path& file) {
  // A mark that is already there is kept, not overwritten.
  if (!zone_mark.has_mark(file)) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(kZoneMarkContent.data());
    (void)zone_mark.write_mark(file, std::span<const std::uint8_t>(bytes, kZoneMarkContent.size()));
  }
  // Whatever the web view created, a download is never a program.
  remove_executable_bits(files, file);
}

void record_finished_download(shell::App& app, std::filesystem::path file) {
  // The name and the opening check both read the path, so they come before it is moved into the
  // record.
  const std::string name = download_display_name(file);
  const bool can_open = download_can_open(app.platform().opener, file);
  std::string id = new_download_id(app.platform().random);
  auto* completed = app.state<CompletedDownloads>();
  // Recorded before the event goes out, because the page may send the id straight back. Without a
  // record the id would lead nowhere, so nothing is announced.
  if (completed == nullptr || !completed->add(CompletedDownload{id, std::move(file)})) {
    return;
  }
  broadcast(app, kDownloadFinishedEvent,
            json::JsonObject()
                .field("id", id)
                .field("file_name", name)
                .field("can_open", can_open)
                .finish());
}

void emit_download_failed(shell::App& app, const std::optional<std::filesystem::path>& file) {
  const std::string name = file ? download_display_name(*file) : std::string();
  broadcast(app, kDownloadFailedEvent, json::JsonObject().field("file_name", name).finish());
}

bool on_download_event(shell::App& app, ActiveDownloads& active, platform::ZoneMark& zone_mark,
                       platform::DownloadEvent& event) {
  using Kind = platform::DownloadEvent::Kind;
  if (event.kind == Kind::kRequested) {
    if (event.destination) {
      // A name chosen for a download still in progress is taken even before its file exists.
      choose_download_path(app.platform().folders, app.data().files(), *event.destination,
                           [&active](const std::filesystem::path& candidate) {
                             return active.holds_destination(candidate);
                           });
      // Inserted after the choice, so the map holds the destination with which the event leaves
      // this function.
      active.insert(event.url, *event.destination);
    }
    return true;
  }
  // Taken for failed downloads too, otherwise their destinations would stay reserved.
  auto recorded = active.take(event.url);
  // The path reported with the finish wins; the remembered one fills in when the event has none.
  std::optional<std::filesystem::path> file = event.destination ? event.destination : recorded;
  if (event.success && file) {
    // Marking comes before recording, so the page cannot learn the id of a file that has not yet
    // been through this step.
    mark_download_from_internet(zone_mark, app.data().files(), *file);
    record_finished_download(app, std::move(*file));
  } else {
    emit_download_failed(app, file);
  }
  return true;
}

void install_download_handler(platform::WindowHandlers& handlers, const shell::AppHandle& app,
                              platform::ZoneMark& zone_mark) {
  auto active = std::make_shared<ActiveDownloads>();
  // The handler holds the app weakly, so it does not keep it alive, and an event arriving after
  // the app is gone does nothing. The active downloads are shared by all copies of the handler,
  // while zone_mark is only referenced and must outlive them.
  std::weak_ptr<shell::App> weak = app;
  handlers.on_download = [weak, active, &zone_mark](platform::DownloadEvent& event) {
    auto held = weak.lock();
    if (!held) return true;
    return on_download_event(*held, *active, zone_mark, event);
  };
}

}  // namespace quelt::downloads
