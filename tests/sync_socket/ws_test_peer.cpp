/*
 * Plays the server's end of a WebSocket by hand on a test connection. accept_websocket has to run
 * first, because it consumes the client's HTTP request and sends the 101 answer; after that the
 * stream carries frames. read_frame then takes one client frame per call, while frame only builds
 * the bytes of a server frame and leaves writing them to the caller. Reading gives nothing once
 * the stream ends early.
 */
#include "sync_socket/ws_test_peer.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <array>
#include <vector>

namespace quelt::sync_socket::testing {

std::optional<net::testing::ReceivedRequest> accept_websocket(
    net::testing::ServerConnection& peer) {
  auto request = peer.read_request();
  if (!request) {
    return std::nullopt;
  }
  const auto keys = request->values("sec-websocket-key");
  // A request without a key is still answered; the hash is then taken over the fixed text alone.
  const std::string key =
      (keys.empty() ? std::string() : keys.front()) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  std::array<unsigned char, SHA_DIGEST_LENGTH> digest{};
  SHA1(reinterpret_cast<const unsigned char*>(key.data()), key.size(), digest.data());
  // The 20-byte digest becomes 28 base64 characters plus a terminating zero, which the returned
  // length leaves out.
  std::array<unsigned char, 64> accept{};
  const int length = EVP_EncodeBlock(accept.data(), digest.data(), static_cast<int>(digest.size()));
  peer.write(
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Accept: " +
      std::string(reinterpret_cast<const char*>(accept.data()), static_cast<std::size_t>(length)) +
      "\r\n\r\n");
  return request;
}

std::string frame(std::uint8_t opcode, std::string_view payload, FrameOptions options) {
  std::string out;
  out += static_cast<char>((options.fin ? 0x80 : 0x00) | opcode);
  const std::uint64_t length = options.announced.value_or(payload.size());
  const char mask_bit = options.masked ? static_cast<char>(0x80) : static_cast<char>(0);
  // The shortest length form is used: 125 fits in the second byte, 300 becomes 126, 0x01, 0x2C,
  // and 65,536 becomes 127 and eight bytes, highest first.
  if (length < 126) {
    out += static_cast<char>(mask_bit | static_cast<char>(length));
  } else if (length <= 0xFFFF) {
    out += static_cast<char>(mask_bit | 126);
    out += static_cast<char>((length >> 8U) & 0xFFU);
    out += static_cast<char>(length & 0xFFU);
  } else {
    out += static_cast<char>(mask_bit | 127);
    for (int shift = 56; shift >= 0; shift -= 8) {
      out += static_cast<char>((length >> static_cast<unsigned>(shift)) & 0xFFU);
    }
  }
  const std::array<char, 4> mask = {0x11, 0x22, 0x33, 0x44};
  if (options.masked) {
    out.append(mask.data(), mask.size());
  }
  for (std::size_t i = 0; i < payload.size(); ++i) {
    out += options.masked ? static_cast<char>(payload[i] ^ mask[i % 4]) : payload[i];
  }
  return out;
}

std::optional<ClientFrame> read_frame(net::testing::ServerConnection& peer) {
  auto head = peer.read_exact(2);
  if (!head) {
    return std::nullopt;
  }
  ClientFrame out;
  const auto b0 = static_cast<std::uint8_t>((*head)[0]);
  const auto b1 = static_cast<std::uint8_t>((*head)[1]);
  out.fin = (b0 & 0x80U) != 0;
  out.opcode = b0 & 0x0FU;
  out.masked = (b1 & 0x80U) != 0;
  std::uint64_t length = b1 & 0x7FU;
  if (length >= 126) {
    auto extended = peer.read_exact(length == 126 ? 2 : 8);
    if (!extended) {
      return std::nullopt;
    }
    // 126 and 127 only mark the longer forms, so the marker is cleared before the real length is
    // built up.
    length = 0;
    for (const char c : *extended) {
      length = (length << 8U) | static_cast<std::uint8_t>(c);
    }
  }
  // XOR with zero changes nothing, so unmasked payloads can go through the same loop below.
  std::string mask(4, '\0');
  if (out.masked) {
    auto key = peer.read_exact(4);
    if (!key) {
      return std::nullopt;
    }
    mask = *key;
  }
  auto payload = peer.read_exact(static_cast<std::size_t>(length));
  if (!payload) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < payload->size(); ++i) {
    (*payload)[i] = static_cast<char>((*payload)[i] ^ mask[i % 4]);
  }
  out.payload = std::move(*payload);
  return out;
}

}  // namespace quelt::sync_socket::testing
