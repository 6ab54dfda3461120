/*
 * Follows the received bytes of a WebSocket connection and refuses a frame whose declared length
 * is over the limit. It skips the HTTP response head, then alternates between frame headers and
 * counted payload. All progress lives in members, so a head, header or payload may be split
 * anywhere between calls to feed(). A refusal is final.
 */
#include "sync_socket/frame_scanner.hpp"

#include <algorithm>

namespace quelt::sync_socket {
namespace {

constexpr std::array<std::uint8_t, 4> kHeadEnd = {'\r', '\n', '\r', '\n'};

}  // namespace

bool FrameScanner::feed(std::span<const std::uint8_t> bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    switch (state_) {
      case State::kRefused:
        return false;
      case State::kHandshake: {
        const std::uint8_t byte = bytes[at++];
        if (byte == kHeadEnd[crlf_matched_]) {
          if (++crlf_matched_ == kHeadEnd.size()) {
            state_ = State::kHeader;
          }
        } else {
          // A mismatching '\r' may itself begin the blank line: after "\r\n\r", another '\r'
          // counts as one match, and "\n\r\n" then completes it.
          crlf_matched_ = byte == '\r' ? 1 : 0;
        }
        break;
      }
      case State::kHeader:
        if (!take_header_byte(bytes[at++])) {
          state_ = State::kRefused;
          return false;
        }
        break;
      case State::kPayload: {
        // Compared in 64 bits because a payload can exceed what one buffer holds; the rest carries
        // over to the next call.
        const auto skip = std::min<std::uint64_t>(payload_left_, bytes.size() - at);
        at += static_cast<std::size_t>(skip);
        payload_left_ -= skip;
        if (payload_left_ == 0) {
          state_ = State::kHeader;
        }
        break;
      }
    }
  }
  return state_ != State::kRefused;
}

bool FrameScanner::take_header_byte(std::uint8_t byte) {
  header_[header_have_++] = byte;
  // The second byte fixes the header's size: 0x7E gives 2 + 2 = 4 bytes, and 0xFF, masked with a
  // 64-bit length, gives 2 + 8 + 4 = 14.
  if (header_have_ == 2) {
    const std::uint8_t short_length = header_[1] & 0x7FU;
    const std::size_t extended = short_length == 126 ? 2 : short_length == 127 ? 8 : 0;
    const std::size_t mask = (header_[1] & 0x80U) != 0 ? 4 : 0;
    header_need_ = 2 + extended + mask;
  }
  if (header_have_ < header_need_) {
    return true;
  }
  const std::uint8_t short_length = header_[1] & 0x7FU;
  std::uint64_t length = short_length;
  if (short_length >= 126) {
    const std::size_t extended = short_length == 126 ? 2 : 8;
    length = 0;
    // Extended lengths are big-endian: bytes 01 00 give 256. Mask bytes are collected but not
    // read.
    for (std::size_t i = 0; i < extended; ++i) {
      length = (length << 8U) | header_[2 + i];
    }
  }
  header_have_ = 0;
  header_need_ = 2;
  // A length equal to the limit passes.
  if (length > max_frame_) {
    return false;
  }
  payload_left_ = length;
  state_ = length == 0 ? State::kHeader : State::kPayload;
  return true;
}

}  // namespace quelt::sync_socket
