#pragma once
// Opens pinned TLS connections: name resolution (or the connect override), TCP, and the TLS
// handshake with a TlsConfig. The shared HTTP client makes its connections here, and a
// WebSocket client can take the stream over: websocket::stream<TlsStream> is constructed from
// a TlsStream moved into it (Beast's websocket/ssl.hpp supplies the teardown).
//
// Threads: each connection gets a strand of its own on the executor it is opened with; the
// stream returned is bound to that strand, and every later operation on it must run there
// (co_spawn a coroutine on stream.get_executor()).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "net/tls_config.hpp"
#include "runtime/runtime.hpp"
#include "util/result.hpp"

namespace quelt::net {

using TlsStream = boost::asio::ssl::stream<boost::beast::tcp_stream>;
using Deadline = std::chrono::steady_clock::time_point;

// Where connections to a host go instead of its resolved addresses: a test and demo seam. It
// receives the host lowered and without trailing dots; nothing means "resolve as usual". SNI,
// the Host header and the certificate's name check keep the URL's host.
using ConnectOverride = std::function<std::optional<boost::asio::ip::tcp::endpoint>(
    std::string_view host, std::uint16_t port)>;

class TlsConnector {
 public:
  explicit TlsConnector(std::shared_ptr<const TlsConfig> config, ConnectOverride override = {});

  // Resolves `host` (a DNS name, or an IP address without brackets), connects and completes
  // the TLS handshake, all before `deadline`. Returns at once as an awaitable; completes with
  // the connected stream (its timer still armed at `deadline`) or a failure text: "dns error:
  // ...", "tcp connect error: ...", "operation timed out", "tls handshake: " followed by the
  // verifier's refusal ("pin mismatch", "invalid peer certificate: ...") or OpenSSL's reason.
  // The awaiting coroutine resumes on its own executor. Nothing is kept after a failure.
  runtime::Task<Result<std::unique_ptr<TlsStream>>> connect(boost::asio::any_io_executor executor,
                                                             std::string host, std::uint16_t port,
                                                             Deadline deadline) const;

  const std::shared_ptr<const TlsConfig>& config() const { return config_; }

 private:
  std::shared_ptr<const TlsConfig> config_;
  ConnectOverride override_;
};

}  // namespace quelt::net
