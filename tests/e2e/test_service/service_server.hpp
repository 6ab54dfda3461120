#pragma once
// The loopback test service's sockets, on one thread and one io_context: the service side over
// HTTPS (Beast over OpenSSL, the test PKI's certificate for the service's hosts) with the sync
// socket as a WebSocket upgrade of "/ws", and a plain-HTTP control side. Both listen on
// 127.0.0.1 only.
//
// Every loop is bounded: connections at once, requests per connection, bytes per request and
// per message, a time limit on each read and write, how long a stalled answer is held. The
// service stops by itself once nothing arrived for the idle limit, or at its lifetime's end.
//
// Control (plain HTTP on its own port; requests carrying an Origin header, or a Host other than
// the control address, are refused so that no web page can reach it):
//   GET  /received                 every request the service side received, oldest first
//   POST /clear                    forgets them
//   GET  /state                    pairing codes, paired devices, pending faults, sync sockets
//   POST /confirm?code=C           confirms a pairing code (seals the envelope to its keys)
//   POST /expire?code=C            the code answers "expired" from now on
//   POST /force?status=S[&count=N][&path=P]
//                                  the next N API requests under P answer S (401, 429, 500, 503)
//   POST /stall[?count=N][&path=P] the next N API requests under P get no answer at all
//   POST /vault?passphrase=P        later logins hand out a vault sealed under P (none: the
//                                  account's own passphrase)
//   POST /push                     the body goes to every authenticated sync socket as a text
//   POST /down                     the service goes away: its port refuses connections, open
//                                  ones are dropped at their next request, sync sockets closed
//   POST /up                       it comes back on the same port
//   POST /quit                     ends the service

#include <chrono>
#include <cstdint>
#include <memory>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>

#include "e2e/test_service/service_state.hpp"
#include "util/result.hpp"

namespace quelt::test_service {

struct ServerSettings {
  std::uint16_t port = 0;
  std::uint16_t control_port = 0;
  std::chrono::seconds idle_limit{300};
  std::chrono::seconds lifetime{1800};
  // How long a stalled request is held before its connection is closed.
  std::chrono::seconds stall_limit{120};
};

class TestServer {
 public:
  TestServer(boost::asio::io_context& io, boost::asio::ssl::context& tls, ServiceState& state,
             ServerSettings settings);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // Binds both listeners on 127.0.0.1 and starts accepting; the io_context then runs them.
  Status start();
  std::uint16_t port() const;
  std::uint16_t control_port() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace quelt::test_service
