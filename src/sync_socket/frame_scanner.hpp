#pragma once
// Follows the frame headers in the bytes a WebSocket client receives, so that a frame whose
// header announces more than a limit is refused before its payload is read. The WebSocket
// layer bounds whole messages only; this bounds single frames.
//
// The bytes before the end of the opening handshake's answer (the first empty line) are the
// HTTP response and are skipped. One scanner per connection; not thread-safe.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace quelt::sync_socket {

class FrameScanner {
 public:
  explicit FrameScanner(std::uint64_t max_frame_bytes) : max_frame_(max_frame_bytes) {}

  // Follows `bytes`; false from the first header over the limit on (and for every later call).
  bool feed(std::span<const std::uint8_t> bytes);

 private:
  enum class State { kHandshake, kHeader, kPayload, kRefused };
  bool take_header_byte(std::uint8_t byte);

  std::uint64_t max_frame_;
  State state_ = State::kHandshake;
  std::size_t crlf_matched_ = 0;
  std::array<std::uint8_t, 14> header_{};
  std::size_t header_have_ = 0;
  std::size_t header_need_ = 2;
  std::uint64_t payload_left_ = 0;
};

}  // namespace quelt::sync_socket
