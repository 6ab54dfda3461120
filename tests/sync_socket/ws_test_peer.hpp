#pragma once
// The server side of a WebSocket for tests, written by hand over the loopback TLS test server,
// so that a test can send exactly the frames it wants: well-formed, fragmented, masked,
// oversized, invalid UTF-8 or plain garbage.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "net/support/tls_test_server.hpp"

namespace quelt::sync_socket::testing {

inline constexpr std::uint8_t kText = 0x1;
inline constexpr std::uint8_t kBinary = 0x2;
inline constexpr std::uint8_t kContinuation = 0x0;
inline constexpr std::uint8_t kClose = 0x8;
inline constexpr std::uint8_t kPing = 0x9;
inline constexpr std::uint8_t kPong = 0xA;

// Reads the opening handshake and answers 101 with the matching accept key. The request is
// handed back; nothing when the client sent no request.
std::optional<net::testing::ReceivedRequest> accept_websocket(net::testing::ServerConnection& peer);

struct FrameOptions {
  bool fin = true;
  bool masked = false;
  // A length to announce in place of the payload's own (the payload is still what is sent).
  std::optional<std::uint64_t> announced;
};

inline FrameOptions not_final() {
  FrameOptions options;
  options.fin = false;
  return options;
}
inline FrameOptions masked_frame() {
  FrameOptions options;
  options.masked = true;
  return options;
}
inline FrameOptions announcing(std::uint64_t length, bool masked = false) {
  FrameOptions options;
  options.masked = masked;
  options.announced = length;
  return options;
}

// One server frame.
std::string frame(std::uint8_t opcode, std::string_view payload, FrameOptions options = {});

struct ClientFrame {
  bool fin = false;
  bool masked = false;
  std::uint8_t opcode = 0;
  std::string payload;  // unmasked
};

// The client's next frame; nothing when the stream ends first.
std::optional<ClientFrame> read_frame(net::testing::ServerConnection& peer);

}  // namespace quelt::sync_socket::testing
