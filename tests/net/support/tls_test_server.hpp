#pragma once
// A loopback TLS server for tests and benchmarks: blocking OpenSSL on 127.0.0.1 with one
// thread per connection, so that a test can script exactly what the server says, including
// hostile behaviour (endless headers, bodies that never end, resets).
//
// The handler runs on the connection's thread after the TLS handshake. The destructor stops
// accepting, wakes every connection (their reads and writes then fail) and joins the threads.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <openssl/ssl.h>

#include "net/support/test_pki.hpp"

namespace quelt::net::testing {

struct ReceivedRequest {
  std::string method;
  std::string target;
  // Header lines in order, names lowered.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // Every value of a header, in order.
  std::vector<std::string> values(std::string_view name) const;
};

class ServerConnection {
 public:
  ServerConnection(SSL* ssl, int fd) : ssl_(ssl), fd_(fd) {}

  // The next request (head and a Content-Length body); nothing at the end of the stream or on
  // a malformed request.
  std::optional<ReceivedRequest> read_request();
  // Exactly `count` further bytes (after what read_request left over); nothing when the
  // stream ends first.
  std::optional<std::string> read_exact(std::size_t count);
  // Writes all of `bytes`; false when the peer is gone.
  bool write(std::string_view bytes);
  // Ends the connection with a TCP reset instead of a TLS close.
  void reset();

 private:
  bool fill();
  SSL* ssl_;
  int fd_;
  std::string buffer_;
};

// "HTTP/1.1 <status> X\r\n" + headers + content-length (unless a header names the framing) +
// blank line + body.
std::string http_response(int status,
                          const std::vector<std::pair<std::string, std::string>>& headers,
                          std::string_view body);

class TlsTestServer {
 public:
  using Handler = std::function<void(ServerConnection&)>;

  // Serves `leaf` with its key and sends exactly `chain` after it (in that order).
  TlsTestServer(const TestCert& leaf, std::vector<TestCert> chain, Handler handler);
  ~TlsTestServer();
  TlsTestServer(const TlsTestServer&) = delete;
  TlsTestServer& operator=(const TlsTestServer&) = delete;

  std::uint16_t port() const { return port_; }
  int connections() const { return connections_.load(); }
  int handshakes() const { return handshakes_.load(); }

 private:
  void accept_loop();
  void serve(int fd);

  Handler handler_;
  std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> context_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> handshakes_{0};
  std::mutex mutex_;
  std::vector<int> open_fds_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

// A plain TCP listener that counts connections and says nothing: it closes each one at once,
// or with `hold_open` keeps them open and silent until it is destroyed.
class CountingListener {
 public:
  explicit CountingListener(bool hold_open = false);
  ~CountingListener();
  std::uint16_t port() const { return port_; }
  int connections() const { return connections_.load(); }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<int> connections_{0};
  std::atomic<bool> stopping_{false};
  std::vector<int> held_;
  std::thread thread_;
};

}  // namespace quelt::net::testing
