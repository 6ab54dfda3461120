/*
 * Packs and unpacks the call and reply frames by copying raw integers and text in a fixed order.
 * The append functions write the fields in the same order as the decoders take them from the front
 * of a shrinking view, so a change to one side needs the same change in the other.
 */
#include "platform/linux/page_frames_linux.hpp"

#include <cstring>

namespace quelt::platform::linux_adapter {
namespace {

template <class T>
void put(std::string& out, T value) {
  char bytes[sizeof(T)];
  // memcpy, here and in take, because a field may start at any offset, aligned or not.
  std::memcpy(bytes, &value, sizeof(T));
  out.append(bytes, sizeof(T));
}

// Reads a T from the front of `rest` and drops it; false when `rest` is too short.
template <class T>
bool take(std::string_view& rest, T& value) {
  if (rest.size() < sizeof(T)) return false;
  std::memcpy(&value, rest.data(), sizeof(T));
  rest.remove_prefix(sizeof(T));
  return true;
}

bool take_text(std::string_view& rest, std::string_view& text) {
  std::uint32_t length = 0;
  // A length of 5 with 3 bytes left is refused. The length field is already consumed by then, so a
  // caller must give up on the frame.
  if (!take(rest, length) || rest.size() < length) return false;
  text = rest.substr(0, length);
  rest.remove_prefix(length);
  return true;
}

}  // namespace

void append_call_frame(std::string& frame, std::uint64_t id, bool main_frame,
                       std::string_view invoke_key, std::string_view frame_uri,
                       std::string_view text) {
  // The fixed fields take 8 + 1 + 2 * 4 = 17 bytes; reserving everything at once keeps growth from
  // leaving a copy of the key behind.
  frame.reserve(frame.size() + sizeof(std::uint64_t) + 1 + 2 * sizeof(std::uint32_t) +
                invoke_key.size() + frame_uri.size() + text.size());
  put(frame, id);
  frame.push_back(main_frame ? '\1' : '\0');
  put(frame, static_cast<std::uint32_t>(invoke_key.size()));
  frame.append(invoke_key);
  put(frame, static_cast<std::uint32_t>(frame_uri.size()));
  frame.append(frame_uri);
  frame.append(text);
}

std::optional<CallFrame> decode_call_frame(std::string_view frame) {
  CallFrame call;
  std::uint8_t main_frame = 0;
  if (!take(frame, call.id) || !take(frame, main_frame) || main_frame > 1 ||
      !take_text(frame, call.invoke_key) || !take_text(frame, call.frame_uri)) {
    return std::nullopt;
  }
  call.main_frame = main_frame == 1;
  // The text has no length of its own: it is whatever remains, possibly nothing.
  call.text = frame;
  return call;
}

void append_reply_frame(std::string& out, std::uint64_t id, std::string_view envelope) {
  out.reserve(out.size() + sizeof(std::uint64_t) + envelope.size());
  put(out, id);
  out.append(envelope);
}

std::optional<ReplyFrame> decode_reply_frame(std::string_view frame) {
  ReplyFrame reply;
  if (!take(frame, reply.id)) return std::nullopt;
  reply.envelope = frame;
  return reply;
}

}  // namespace quelt::platform::linux_adapter
