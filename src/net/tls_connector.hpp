#pragma once
// Opens pinned TLS connections: name resolution (or the connect override), TCP, and the TLS
// handshake with a TlsConfig. The shared HTTP client makes its connections here, and a
// WebSocket client can take the stream over: websocket::stream<TlsStream> is constructed from
// the connection's stream moved into it (Beast's websocket/ssl.hpp supplies the teardown).
//
// Threads: each connection gets a strand of its own on the executor it is opened with; its
// stream and deadline are bound to that strand, and every later operation on them must run
// there (co_spawn a coroutine on connection->get_executor()).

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
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "net/tls_config.hpp"
#include "runtime/runtime.hpp"
#include "util/result.hpp"

namespace quelt::net {

using TlsStream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;
using Deadline = std::chrono::steady_clock::time_point;
using ConnectionExecutor = boost::asio::strand<boost::asio::any_io_executor>;

// One TLS connection and its deadline. One timer per deadline (not per read): when the deadline
// passes, the socket is closed, so that whatever is pending or comes later fails at once.
// Owned through a shared handle: the deadline's handler only reaches a connection that still
// exists. Every member runs on the connection's strand.
class TlsConnection {
 public:
  TlsConnection(ConnectionExecutor executor, boost::asio::ssl::context& context);
  TlsConnection(const TlsConnection&) = delete;
  TlsConnection& operator=(const TlsConnection&) = delete;
  ~TlsConnection() = default;

  TlsStream& stream() { return stream_; }
  ConnectionExecutor get_executor() const { return executor_; }

  // Closes the socket at `deadline` unless re-armed or disarmed first; replaces any earlier
  // deadline. `self` is this connection's own handle.
  static void arm_deadline(const std::shared_ptr<TlsConnection>& self, Deadline deadline);
  void disarm_deadline();
  // Whether the last armed deadline passed (and closed the socket).
  bool deadline_passed() const { return deadline_passed_; }

 private:
  ConnectionExecutor executor_;
  TlsStream stream_;
  boost::asio::steady_timer timer_;
  std::uint64_t generation_ = 0;
  bool deadline_passed_ = false;
};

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
  // the connection (its deadline still armed) or a failure text: "dns error:
  // ...", "tcp connect error: ...", "operation timed out", "tls handshake: " followed by the
  // verifier's refusal ("pin mismatch", "invalid peer certificate: ...") or OpenSSL's reason.
  // The awaiting coroutine resumes on its own executor. Nothing is kept after a failure.
  runtime::Task<Result<std::shared_ptr<TlsConnection>>> connect(
      boost::asio::any_io_executor executor, std::string host, std::uint16_t port,
      Deadline deadline) const;

  const std::shared_ptr<const TlsConfig>& config() const { return config_; }

 private:
  std::shared_ptr<const TlsConfig> config_;
  ConnectOverride override_;
};

}  // namespace quelt::net
