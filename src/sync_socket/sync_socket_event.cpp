/*
 * Turns a socket event into JSON on the caller's thread and hands it to the event loop, where the
 * main window and its page are checked before the emission.
 */
#include "sync_socket/sync_socket_event.hpp"

#include <utility>

#include "context/command_authority.hpp"
#include "util/json_write.hpp"

namespace quelt::sync_socket {

std::string write_sync_socket_event_json(std::uint64_t id, std::string_view kind,
                                         std::optional<std::string_view> data) {
  std::string out;
  // An estimate that saves regrowth, with an eighth extra for escapes: a "message" of 800 bytes
  // reserves 32 + 7 + 800 + 100 = 939.
  out.reserve(32 + kind.size() + (data ? data->size() + data->size() / 8 : 0));
  out += "{\"id\":";
  json::append_number(out, id);
  out += ",\"kind\":";
  json::append_string(out, kind);
  out += ",\"data\":";
  if (data) {
    json::append_string(out, *data);
  } else {
    out += "null";
  }
  out += '}';
  return out;
}

void deliver_sync_socket_payload(shell::App& app, const std::string& payload) {
  auto window = app.window(kMainWindowLabel);
  if (!window) {
    return;
  }
  // Tested at delivery, so a page change after the event was posted counts.
  auto page = window->page_url();
  if (!page || !context::may_receive_events(*page)) {
    return;
  }
  (void)app.platform().shell.emit(kSyncSocketEvent, payload, kMainWindowLabel);
}

void emit_sync_socket_event(const shell::AppHandle& app, std::uint64_t id, std::string_view kind,
                            std::optional<std::string_view> data) {
  // Written now because `data` may point into a buffer that the caller reuses after this call.
  auto payload = write_sync_socket_event_json(id, kind, data);
  auto deliver = [app, payload = std::move(payload)] {
    deliver_sync_socket_payload(*app, payload);
  };
  app->platform().shell.event_loop().post(std::move(deliver));
}

}  // namespace quelt::sync_socket
