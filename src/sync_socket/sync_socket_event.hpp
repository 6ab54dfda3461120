#pragma once
// The event "quelt://sync-socket" and its payload {id, kind, data}.
//
// The payload carries account data, so it goes to the window labelled "main" only, and only
// while that window shows a page of the application's own origin; otherwise it reaches
// nobody. A failed emission is dropped.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.hpp"

namespace quelt::sync_socket {

inline constexpr std::string_view kSyncSocketEvent = "quelt://sync-socket";
inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kMessageKind = "message";
inline constexpr std::string_view kCloseKind = "close";

// {"id":<decimal>,"kind":"<kind>","data":"<text>"|null}, compact, members in that order.
std::string write_sync_socket_event_json(std::uint64_t id, std::string_view kind,
                                         std::optional<std::string_view> data);

// Writes the payload on the calling thread and posts its emission to the event-loop thread,
// so that events of one caller keep their order. Any thread; returns at once.
void emit_sync_socket_event(const shell::AppHandle& app, std::uint64_t id, std::string_view kind,
                            std::optional<std::string_view> data);

// The main-thread half: emits a written payload to the main window when it shows the
// application's own page.
void deliver_sync_socket_payload(shell::App& app, const std::string& payload);

}  // namespace quelt::sync_socket
