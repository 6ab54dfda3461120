#pragma once
// What a sync socket is built from. Production passes the defaults: the compiled-in trust,
// the system resolver and the fixed time limits. Tests shorten the limits, pass their own
// trust and send every connection to a loopback server.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "net/tls_config.hpp"
#include "net/tls_connector.hpp"
#include "util/result.hpp"

namespace quelt::sync_socket {

struct SyncSocketTimings {
  // Name resolution, TCP, TLS and the opening handshake together.
  std::chrono::milliseconds connect{30'000};
  // The socket ends when nothing was received for this long.
  std::chrono::milliseconds idle{90'000};
  // Each text write, each flush and the closing frame.
  std::chrono::milliseconds write{15'000};
};

// WebSocket limits on what the server sends.
inline constexpr std::uint64_t kMaxMessageBytes = 67'108'864;
inline constexpr std::uint64_t kMaxFrameBytes = 16'777'216;

struct SyncSocketSettings {
  SyncSocketTimings timings;
  // Builds the TLS configuration of one socket; empty means build_pinned_tls_config() with the
  // compiled-in anchors and pins.
  std::function<Result<std::shared_ptr<const net::TlsConfig>>()> build_tls;
  // Empty: resolve the URL's host.
  net::ConnectOverride connect_override;
  // Where a pass of the connection task starts looking among its three sources (taken modulo
  // 3); empty means an equal random choice.
  std::function<std::uint32_t()> first_source;
};

}  // namespace quelt::sync_socket
