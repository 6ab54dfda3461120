#include "platform/linux/downloads_linux.hpp"

#include <filesystem>
#include <optional>
#include <string>

#include "platform/linux/shell_host_linux.hpp"
#include "platform/linux/window_linux.hpp"

namespace quelt::platform::linux_adapter {
namespace {

struct DownloadState {
  GtkShellHost* host = nullptr;
  std::string label;
  std::string url;
  std::optional<std::filesystem::path> destination;
  bool failed = false;
};

std::string label_of(WebKitDownload* download) {
  auto* window = GtkWindowImpl::of(webkit_download_get_web_view(download));
  return window != nullptr ? window->label() : std::string();
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) noexcept {
  auto* state = static_cast<DownloadState*>(data);
  try {
    DownloadEvent event;
    event.kind = DownloadEvent::Kind::kRequested;
    event.url = state->url;
    // Only a name is proposed: the window's handler decides the folder. Never an absolute path
    // of the page's making.
    event.destination =
        std::filesystem::path(suggested != nullptr ? suggested : "").relative_path();
    const bool proceed = state->host->download_event(state->label, event);
    // A destination the handler left relative would land in the working directory: refused.
    if (!proceed || !event.destination || !event.destination->is_absolute()) {
      webkit_download_cancel(download);
      return TRUE;
    }
    state->destination = event.destination;
    webkit_download_set_destination(download, event.destination->c_str());
  } catch (...) {
    webkit_download_cancel(download);
  }
  return TRUE;
}

void on_download_failed(WebKitDownload*, GError*, gpointer data) noexcept {
  static_cast<DownloadState*>(data)->failed = true;
}

// Every download ends here, also one that failed or was refused before it had a destination.
void on_download_finished(WebKitDownload*, gpointer data) noexcept {
  auto* state = static_cast<DownloadState*>(data);
  try {
    DownloadEvent event;
    event.kind = DownloadEvent::Kind::kFinished;
    event.url = state->url;
    event.destination = state->destination;
    event.success = !state->failed && state->destination.has_value();
    (void)state->host->download_event(state->label, event);
  } catch (...) {
  }
}

void free_download_state(gpointer data, GClosure*) noexcept {
  delete static_cast<DownloadState*>(data);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer host) noexcept {
  try {
    auto state = std::make_unique<DownloadState>();
    state->host = static_cast<GtkShellHost*>(host);
    WebKitURIRequest* request = webkit_download_get_request(download);
    const gchar* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    state->url = uri != nullptr ? uri : "";
    state->label = label_of(download);
    // The state lives as long as the download object: freed with the "finished" handler.
    auto* raw = state.release();
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), raw);
    g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), raw);
    g_signal_connect_data(download, "finished", G_CALLBACK(on_download_finished), raw,
                          free_download_state, G_CONNECT_DEFAULT);
  } catch (...) {
    webkit_download_cancel(download);
  }
}

}  // namespace

void watch_downloads(WebKitWebContext* context, GtkShellHost& host) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), &host);
}

}  // namespace quelt::platform::linux_adapter
