#pragma once
// The frames on a page pipe (page_pipe_linux.hpp) between the web-process extension and the
// window. Byte order is the machine's: both ends run on it.
//
//   call   id (8) | main frame (1) | key length (4) | key | address length (4) | address | text
//   reply  id (8) | envelope
//
// The window reads frames from a process that shows outside content, so every length is
// checked against what is left; a frame that does not add up is refused whole.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quelt::platform::linux_adapter {

struct CallFrame {
  std::uint64_t id = 0;
  bool main_frame = false;
  std::string_view invoke_key;
  std::string_view frame_uri;
  std::string_view text;  // the bridge's message
};

// Append to `out`, which may already hold the pipe's frame header.
void append_call_frame(std::string& out, std::uint64_t id, bool main_frame,
                       std::string_view invoke_key, std::string_view frame_uri,
                       std::string_view text);
// Views into `frame`.
std::optional<CallFrame> decode_call_frame(std::string_view frame);

void append_reply_frame(std::string& out, std::uint64_t id, std::string_view envelope);
struct ReplyFrame {
  std::uint64_t id = 0;
  std::string_view envelope;
};
std::optional<ReplyFrame> decode_reply_frame(std::string_view frame);

}  // namespace quelt::platform::linux_adapter
