#pragma once
// The wire format of the page bridge (web/src/bridge/page_bridge.ts), on the native side.
//
// A call is one text: the command name as a JSON string, a line feed, then "J" and the
// arguments as JSON text, or "B" and a raw byte body in standard base64. A reply is one text:
// "O" and the JSON value the call resolves with, "E" and the JSON value it is rejected with, or
// "B" and a binary body in standard base64. Events reach the page by script evaluation into the
// dispatcher of the bridge's second global.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/page_call.hpp"

namespace quelt::platform::linux_adapter {

// Fills the command and the arguments of `call` from a message of the bridge; false when the
// text is not in the bridge's format. A name that is no JSON string marks the call
// unreadable_name instead, so that the page still gets an answer.
bool read_bridge_message(std::string_view text, PageCall& call);

// The reply envelope of a call's answer: `body` is JSON text, or the raw bytes when `raw`.
// Built in one buffer reserved up front, so that growing leaves no copy behind.
std::string reply_envelope(bool ok, std::string_view body, bool raw);

// The page pipe frame (page_pipe_linux.hpp) of the reply to call `id`: `envelope`, made valid
// UTF-8 first, in one buffer reserved up front. `envelope` is left empty and wiped.
std::string reply_frame(std::uint64_t id, std::string& envelope);

// The script that hands one event to the page's dispatcher. Both arguments are JSON texts.
std::string event_dispatch_script(std::string_view event_json, std::string_view payload_json);

}  // namespace quelt::platform::linux_adapter
