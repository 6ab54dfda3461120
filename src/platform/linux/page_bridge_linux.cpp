/*
 * Turns the page's message texts into the fields of a PageCall, and answers and events back into
 * text. A call is read by read_bridge_message; its answer goes through reply_envelope and then
 * reply_frame, which puts room for the pipe header and the call id in front. No state is kept
 * between calls.
 */
#include "platform/linux/page_bridge_linux.hpp"

#include <glib.h>

#include <cstring>

#include "platform/linux/gobject_ptr_linux.hpp"
#include "platform/linux/page_frames_linux.hpp"
#include "platform/linux/page_pipe_linux.hpp"
#include "util/json_read.hpp"
#include "util/utf8.hpp"
#include "util/wipe.hpp"

namespace quelt::platform::linux_adapter {
namespace {

constexpr char kArgsJson = 'J';
constexpr char kArgsBytes = 'B';
constexpr char kReplyOk = 'O';
constexpr char kReplyError = 'E';
constexpr char kReplyBytes = 'B';

}  // namespace

bool read_bridge_message(std::string_view text, PageCall& call) {
  const auto line_end = text.find('\n');
  // The kind letter must follow the line feed, but the body may be empty: "ping" in quotes, a line
  // feed and J make 8 characters with line_end 6, and 7 < 8 passes.
  if (line_end == std::string_view::npos || line_end + 1 >= text.size()) {
    return false;
  }
  auto name = json::parse_bounded(text.substr(0, line_end), 0);
  call.unreadable_name = !name || !name->is_string();
  call.command = call.unreadable_name ? std::string() : std::move(name->get_ref<std::string&>());
  const char kind = text[line_end + 1];
  const std::string_view body = text.substr(line_end + 2);
  if (kind == kArgsJson) {
    call.json_args.assign(body);
    call.bytes.reset();
    return true;
  }
  if (kind == kArgsBytes) {
    // g_base64_decode needs a terminated text and skips what is not base64.
    std::string encoded(body);
    gsize length = 0;
    GUcharPtr decoded(g_base64_decode(encoded.c_str(), &length));
    // Set even when no bytes were decoded, so a present vector marks a binary call; the JSON
    // branch resets it.
    call.bytes = std::vector<std::uint8_t>(decoded.get(), decoded.get() + length);
    wipe(decoded.get(), length);
    wipe(encoded);
    return true;
  }
  return false;
}

std::string reply_envelope(bool ok, std::string_view body, bool raw) {
  std::string envelope;
  if (raw) {
    GCharPtr encoded(g_base64_encode(reinterpret_cast<const guchar*>(body.data()), body.size()));
    const std::size_t length = std::strlen(encoded.get());
    envelope.reserve(1 + length);
    envelope.push_back(kReplyBytes);
    envelope.append(encoded.get(), length);
    wipe(encoded.get(), length);
    return envelope;
  }
  // A letter alone would be no JSON value, so an empty successful body goes out as Onull.
  const std::string_view value = body.empty() ? std::string_view("null") : body;
  envelope.reserve(1 + value.size());  // one buffer: no copy left behind by growing
  envelope.push_back(ok ? kReplyOk : kReplyError);
  envelope.append(value);
  return envelope;
}

std::string reply_frame(std::uint64_t id, std::string& envelope) {
  if (!utf8::is_valid(envelope)) {
    std::string repaired = utf8::decode_lossy(envelope);
    // Wiped before the assignment, which may release the old buffer.
    wipe(envelope);
    envelope = std::move(repaired);
  }
  std::string frame = PagePipe::new_frame();
  append_reply_frame(frame, id, envelope);
  wipe(envelope);
  return frame;
}

std::string event_dispatch_script(std::string_view event_json, std::string_view payload_json) {
  // The guard makes the script do nothing in a page without the bridge. Both texts are pasted in
  // unescaped, so they must already be valid JSON.
  std::string script = "window.__QUELT__&&window.__QUELT__.__dispatch(";
  script.append(event_json);
  script.push_back(',');
  script.append(payload_json.empty() ? std::string_view("null") : payload_json);
  script.append(");");
  return script;
}

}  // namespace quelt::platform::linux_adapter
