/*
 * Opens a connection in a coroutine that runs on a strand made for it: endpoints are chosen, TCP
 * connects, then TLS shakes hands, with one absolute deadline over all of it.
 * TlsConnector::connect prepares the inputs and awaits connect_on_strand, which calls resolve only
 * for a host with neither an override nor an IP literal. The lookup has its own timer, which
 * cancels it; from the TCP connect on, the connection's timer closes the socket instead. Either
 * way the pending step ends with an ordinary error, so a failed step is checked against the
 * deadline before its error text is used.
 */
#include "net/tls_connector.hpp"

#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "net/service_host.hpp"

namespace quelt::net {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

constexpr std::string_view kTimedOut = "operation timed out";

// Turns "[::1]" into "::1", the form make_address parses. The size check also keeps front() and
// back() off an empty string.
std::string strip_brackets(std::string host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    return host.substr(1, host.size() - 2);
  }
  return host;
}

// Resolves `host` before `deadline`; the resolver is cancelled when the deadline passes.
runtime::Task<Result<std::vector<tcp::endpoint>>> resolve(std::string host, std::uint16_t port,
                                                          Deadline deadline) {
  auto executor = co_await asio::this_coro::executor;
  auto resolver = std::make_shared<tcp::resolver>(executor);
  asio::steady_timer timer(executor, deadline);
  // The handler may run after this frame is gone: it reaches the resolver only through a weak
  // handle, and only when the timer really expired.
  std::weak_ptr<tcp::resolver> weak = resolver;
  auto on_deadline = [weak](const error_code& error) {
    if (!error) {
      if (auto live = weak.lock()) {
        live->cancel();
      }
    }
  };
  timer.async_wait(std::move(on_deadline));
  error_code error;
  const std::string service = std::to_string(port);
  auto token = asio::redirect_error(asio::use_awaitable, error);
  auto results = co_await resolver->async_resolve(host, service, token);
  timer.cancel();
  if (error) {
    // A cancelled lookup reports only an aborted operation, so the clock decides: any error seen
    // at or after the deadline counts as a timeout, whatever its cause.
    if (std::chrono::steady_clock::now() >= deadline) {
      co_return fail(std::string(kTimedOut), ErrorKind::kUnavailable);
    }
    co_return fail("dns error: " + error.message(), ErrorKind::kUnavailable);
  }
  std::vector<tcp::endpoint> endpoints;
  for (const auto& entry : results) {
    endpoints.push_back(entry.endpoint());
  }
  if (endpoints.empty()) {
    co_return fail("dns error: no addresses", ErrorKind::kUnavailable);
  }
  co_return endpoints;
}

// Runs on the connection's strand from start to end.
runtime::Task<Result<std::shared_ptr<TlsConnection>>> connect_on_strand(
    ConnectionExecutor strand, std::shared_ptr<const TlsConfig> config,
    std::optional<tcp::endpoint> fixed, std::string host, std::uint16_t port, Deadline deadline) {
  std::vector<tcp::endpoint> endpoints;
  error_code error;
  const auto literal = asio::ip::make_address(host, error);
  // An override wins even over an IP literal. Here `error` is make_address's answer: when set, it
  // means that the host is a name to look up, not that connecting failed.
  if (fixed) {
    endpoints.push_back(*fixed);
  } else if (!error) {
    endpoints.emplace_back(literal, port);
  } else {
    auto resolved = co_await resolve(host, port, deadline);
    if (!resolved) {
      co_return fail(std::move(resolved.error()));
    }
    endpoints = std::move(*resolved);
  }

  auto connection = std::make_shared<TlsConnection>(strand, config->context());
  // Armed before the first socket operation, so that it covers both the connect and the handshake.
  // If the lookup used up the time, the timer expires at once.
  TlsConnection::arm_deadline(connection, deadline);
  error = {};
  // The token refers to `error`, so both awaits below report their outcome there instead of
  // throwing.
  auto token = asio::redirect_error(asio::use_awaitable, error);
  co_await asio::async_connect(connection->stream().lowest_layer(), endpoints, token);
  if (error) {
    if (connection->deadline_passed()) {
      co_return fail(std::string(kTimedOut), ErrorKind::kUnavailable);
    }
    co_return fail("tcp connect error: " + error.message(), ErrorKind::kUnavailable);
  }

  SSL* ssl = connection->stream().native_handle();
  // Must come before the handshake, whose first message carries the SNI. It gets the URL's host
  // even when an override chose the endpoint.
  if (auto prepared = config->prepare_connection(ssl, host); !prepared) {
    co_return fail(std::move(prepared.error()));
  }
  co_await connection->stream().async_handshake(asio::ssl::stream_base::client, token);
  if (error) {
    // The verifier's refusal is asked for first, so a rejected certificate gives kRefused even if
    // the deadline has passed meanwhile.
    if (auto refused = TlsConfig::verification_failure(ssl)) {
      co_return fail("tls handshake: " + *refused, ErrorKind::kRefused);
    }
    if (connection->deadline_passed()) {
      co_return fail(std::string(kTimedOut), ErrorKind::kUnavailable);
    }
    co_return fail("tls handshake: " + error.message(), ErrorKind::kUnavailable);
  }
  co_return connection;
}

}  // namespace

TlsConnection::TlsConnection(ConnectionExecutor executor, asio::ssl::context& context)
    : executor_(executor), stream_(executor, context), timer_(executor) {}

void TlsConnection::arm_deadline(const std::shared_ptr<TlsConnection>& self, Deadline deadline) {
  // Cancelling a timer cannot recall a handler that is already queued with success, so each
  // handler carries the generation it was armed with. Arming gives 1 and re-arming 2: a queued
  // first handler then finds 1 != 2 and leaves the socket open.
  const std::uint64_t generation = ++self->generation_;
  self->deadline_passed_ = false;
  self->timer_.expires_at(deadline);
  std::weak_ptr<TlsConnection> weak = self;
  self->timer_.async_wait([weak, generation](const error_code& error) {
    if (error) {
      return;  // disarmed, re-armed or destroyed
    }
    auto live = weak.lock();
    if (!live || live->generation_ != generation) {
      return;  // a deadline that was replaced after this one fired
    }
    live->deadline_passed_ = true;
    error_code ignored;
    live->stream_.lowest_layer().close(ignored);
  });
}

void TlsConnection::disarm_deadline() {
  // Outdates a handler that cancel() comes too late for. deadline_passed_ is left alone, so a
  // deadline that already fired is still reported.
  ++generation_;
  timer_.cancel();
}

TlsConnector::TlsConnector(std::shared_ptr<const TlsConfig> config, ConnectOverride override)
    : config_(std::move(config)), override_(std::move(override)) {}

runtime::Task<Result<std::shared_ptr<TlsConnection>>> TlsConnector::connect(
    asio::any_io_executor executor, std::string host, std::uint16_t port, Deadline deadline) const {
  host = strip_brackets(std::move(host));
  std::optional<tcp::endpoint> fixed;
  // An empty override must not be called, as std::function would throw; `fixed` then stays empty
  // and the host is resolved.
  if (override_) {
    fixed = override_(normalise_host(host), port);
  }
  const ConnectionExecutor strand = asio::make_strand(executor);
  auto work = connect_on_strand(strand, config_, fixed, std::move(host), port, deadline);
  co_return co_await asio::co_spawn(strand, std::move(work), asio::use_awaitable);
}

}  // namespace quelt::net
