/*
 * Runs two loopback listeners on one io_context: a TLS port that answers the page's API calls and
 * sync socket, and a plain HTTP port whose commands change how the first one behaves. An accept
 * loop gives each connection its own coroutine, which passes API requests to ServiceState and
 * writes back the reply. Control commands alter that same state, queue frames for the sync peers,
 * or close and reopen the service port. The coroutines share their fields without locks, so one
 * thread must run the io_context. A watchdog stops it after too long idle or alive.
 */
#include "e2e/test_service/service_server.hpp"

#include <algorithm>
#include <charconv>
#include <deque>
#include <exception>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "e2e/test_service/device_api.hpp"

namespace quelt::test_service {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using nlohmann::json;
using Stream = beast::ssl_stream<beast::tcp_stream>;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// Counts the connections of both listeners together.
constexpr int kMaxConnections = 64;
constexpr int kMaxRequestsPerConnection = 1000;
constexpr std::uint64_t kMaxRequestBody = 8 * 1024 * 1024;
constexpr std::uint32_t kMaxHeaderBytes = 32 * 1024;
constexpr std::size_t kMaxSocketMessage = 256 * 1024;
constexpr int kMaxSocketMessages = 100'000;
constexpr std::size_t kMaxOutbox = 256;
constexpr std::size_t kMaxSyncSockets = 16;
// Bounds one handshake, read or write, not a whole session; the deadline is set anew before each
// step.
constexpr auto kStepTimeout = std::chrono::seconds(30);

// Makes co_await return a tuple that starts with the error code, so a dropped connection is a
// value to test and not an exception.
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

// Coroutines end quietly: a peer that goes away is normal here.
void ignore_end(const std::exception_ptr&) {}

// The unsigned char parameter matters: std::tolower is undefined for the negative values a plain
// char can hold.
std::string lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string target_query_value(std::string_view target, std::string_view name) {
  const auto question = target.find('?');
  return question == std::string_view::npos ? std::string()
                                            : query_value(target.substr(question + 1), name);
}

// An absent parameter gives the fallback, but a present one must be a number to its last
// character: "12" gives 12, while "12x" or a value too large for int gives nullopt.
std::optional<int> number(const std::string& text, int fallback) {
  if (text.empty()) return fallback;
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

Response json_response(unsigned status, const json& body, unsigned version) {
  Response response{static_cast<http::status>(status), version};
  response.set(http::field::content_type, "application/json");
  response.set(http::field::server, "quelt-test-service");
  response.body() = body.dump();
  // Derives Content-Length from the body, so the body has to be set first.
  response.prepare_payload();
  return response;
}

}  // namespace

// One authenticated or authenticating sync socket: a reader and a writer coroutine share it.
struct SyncPeer {
  // `wake` takes its executor from `ws`, so `ws` must stay declared before it.
  explicit SyncPeer(Stream stream) : ws(std::move(stream)), wake(ws.get_executor()) {}
  websocket::stream<Stream> ws;
  asio::steady_timer wake;
  // Texts waiting for write_loop. Beast allows one outstanding write per socket, so other code
  // queues here and does not write itself.
  std::deque<std::string> outbox;
  bool authenticated = false;
  // Set by whichever coroutine ends first; the writer then stops and no more texts are queued.
  bool closed = false;

  // Cancelling the timer wakes a writer that sleeps. A writer in the middle of a write has no wait
  // to cancel and finds the text when it looks at the outbox again. Once kMaxOutbox texts wait,
  // further ones are dropped silently.
  void send(std::string text) {
    if (closed || outbox.size() >= kMaxOutbox) return;
    outbox.push_back(std::move(text));
    wake.cancel();
  }
};

// Held by shared_ptr because the coroutines keep it alive through their own `self`, possibly
// longer than the TestServer. The context, TLS context and state are plain references and must
// outlive those coroutines.
struct TestServer::Impl : std::enable_shared_from_this<Impl> {
  Impl(asio::io_context& context, asio::ssl::context& tls_context, ServiceState& service,
       ServerSettings server_settings)
      : io(context),
        tls(tls_context),
        state(service),
        settings(server_settings),
        acceptor(context),
        control(context),
        watchdog(context) {}

  asio::io_context& io;
  asio::ssl::context& tls;
  ServiceState& state;
  ServerSettings settings;
  tcp::acceptor acceptor;
  tcp::acceptor control;
  asio::steady_timer watchdog;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_activity = started;
  int connections = 0;
  // Weak, because the socket's own coroutines own the peer. Entries of ended sockets stay until
  // sync_socket or "/state" removes them.
  std::vector<std::weak_ptr<SyncPeer>> peers;
  // Down: the service port refuses connections and open ones are dropped at their next
  // request, as a service that went away; `generation` ends the accept loop of the old listener.
  bool down = false;
  std::uint64_t generation = 0;
  // The port really bound. It differs from settings.port when that is 0, and stays readable while
  // the acceptor is closed.
  std::uint16_t service_port = 0;

  void touch() { last_activity = std::chrono::steady_clock::now(); }

  void stop() {
    beast::error_code ignored;
    acceptor.close(ignored);
    control.close(ignored);
    // Makes the context's run() return without resuming the coroutines that are still suspended.
    io.stop();
  }

  // Looks once a second, so a limit can be overrun by about that much. Requests on either port and
  // sync-socket messages push the idle limit back; nothing extends the lifetime.
  asio::awaitable<void> watch() {
    auto self = shared_from_this();
    for (;;) {
      watchdog.expires_after(std::chrono::seconds(1));
      auto [ec] = co_await watchdog.async_wait(kNoThrow);
      if (ec == asio::error::operation_aborted) co_return;
      const auto now = std::chrono::steady_clock::now();
      if (now - last_activity >= settings.idle_limit) {
        std::printf("idle for %llds: stopping\n",
                    static_cast<long long>(settings.idle_limit.count()));
        std::fflush(stdout);
        stop();
        co_return;
      }
      if (now - started >= settings.lifetime) {
        std::printf("lifetime over: stopping\n");
        std::fflush(stdout);
        stop();
        co_return;
      }
    }
  }

  template <class Session>
  asio::awaitable<void> accept_loop(tcp::acceptor& on, Session session, bool service_side) {
    auto self = shared_from_this();
    // An open acceptor alone does not prove that this loop is still the right one, since "/up"
    // reopens the same object. With generation 0 here, "/down" makes it 1 and "/up" 2; the old
    // loop sees 0 != 2 and ends, and the new one starts with 2. The control loop skips this test,
    // because it has to survive "/down".
    const auto mine = generation;
    const auto current = [&] { return on.is_open() && (!service_side || mine == generation); };
    while (current()) {
      auto [ec, socket] = co_await on.async_accept(kNoThrow);
      // Tested again after the wait, because the port may have gone down meanwhile.
      if (!current()) co_return;
      if (ec) continue;
      if (connections >= kMaxConnections) {
        beast::error_code ignored;
        socket.close(ignored);
        continue;
      }
      ++connections;
      // The completion handler runs whether the session returns or throws, so its slot is given
      // back either way.
      asio::co_spawn(io, (this->*session)(std::move(socket)),
                     [self](std::exception_ptr) { --self->connections; });
    }
  }

  // ----- the service side -----

  asio::awaitable<void> https_session(tcp::socket socket) {
    auto self = shared_from_this();
    Stream stream(beast::tcp_stream(std::move(socket)), tls);
    beast::get_lowest_layer(stream).expires_after(kStepTimeout);
    auto [handshake] = co_await stream.async_handshake(asio::ssl::stream_base::server, kNoThrow);
    if (handshake) co_return;
    // Lives outside the loop because a read may already take in the start of the next request. The
    // parser is the opposite: it serves one message and is made afresh.
    beast::flat_buffer buffer;
    for (int served = 0; served < kMaxRequestsPerConnection; ++served) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(kMaxRequestBody);
      parser.header_limit(kMaxHeaderBytes);
      beast::get_lowest_layer(stream).expires_after(kStepTimeout);
      auto [read, bytes] = co_await http::async_read(stream, buffer, parser, kNoThrow);
      if (read) co_return;
      touch();
      // A service that went away answers nothing.
      if (down) co_return;
      Request request = parser.release();
      // The target must be exactly "/ws"; with a query added, the request goes to handle_api like
      // any other. The stream is moved away here, so this session must end afterwards.
      if (websocket::is_upgrade(request) && request.target() == api::kSyncSocketPath) {
        co_await sync_socket(std::move(stream), std::move(request));
        co_return;
      }
      ReceivedRequest received;
      received.method = std::string(request.method_string());
      received.target = std::string(request.target());
      for (const auto& field : request) {
        // Names are lowered because HTTP ignores their case, while values stay as sent. A repeated
        // header keeps one entry per occurrence.
        received.headers.emplace_back(lowered(field.name_string()), std::string(field.value()));
      }
      received.body = request.body();
      ApiReply reply = state.handle_api(std::move(received));
      if (reply.stall) {
        // Say nothing and hold the connection, as a server that hangs would.
        asio::steady_timer hold(co_await asio::this_coro::executor);
        hold.expires_after(settings.stall_limit);
        co_await hold.async_wait(kNoThrow);
        // Ends the session without a reply; destroying the stream closes the connection.
        co_return;
      }
      Response response{static_cast<http::status>(reply.status), request.version()};
      response.set(http::field::content_type, "application/json");
      response.set(http::field::server, "quelt-test-service");
      response.body() = std::move(reply.body);
      response.keep_alive(request.keep_alive());
      response.prepare_payload();
      beast::get_lowest_layer(stream).expires_after(kStepTimeout);
      auto [write, written] = co_await http::async_write(stream, response, kNoThrow);
      // Leaving by break reaches the TLS shutdown below; the co_return exits skip it.
      if (write || !response.keep_alive()) break;
    }
    // Keeps a peer that never answers the shutdown from holding its connection slot.
    beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(5));
    // A peer that closes without its TLS close_notify is no fault of the service's.
    co_await stream.async_shutdown(kNoThrow);
  }

  asio::awaitable<void> sync_socket(Stream stream, Request request) {
    auto self = shared_from_this();
    // Ended sockets are cleared first so that they do not count towards the limit.
    std::erase_if(peers, [](const auto& peer) { return peer.expired(); });
    if (peers.size() >= kMaxSyncSockets) co_return;
    auto peer = std::make_shared<SyncPeer>(std::move(stream));
    // The deadline left over from the HTTP read would otherwise cut the socket off. The websocket
    // layer's own timeouts take over.
    beast::get_lowest_layer(peer->ws).expires_never();
    peer->ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    peer->ws.read_message_max(kMaxSocketMessage);
    auto [accepted] = co_await peer->ws.async_accept(request, kNoThrow);
    if (accepted) co_return;
    state.log_socket_text("(opened)");
    // Registered only after the handshake, so that a push cannot write to a socket that is not yet
    // open.
    peers.push_back(peer);
    asio::co_spawn(io, write_loop(peer), ignore_end);
    beast::flat_buffer buffer;
    for (int count = 0; count < kMaxSocketMessages; ++count) {
      buffer.clear();
      auto [read, bytes] = co_await peer->ws.async_read(buffer, kNoThrow);
      if (read) break;
      touch();
      const std::string text = beast::buffers_to_string(buffer.data());
      state.log_socket_text(text);
      // With exceptions off, bad JSON gives a discarded value, which is no object and so ends up
      // with an empty type.
      const json message = json::parse(text, nullptr, false);
      const std::string type =
          message.is_object() && message.contains("type") && message["type"].is_string()
              ? message["type"].get<std::string>()
              : std::string();
      // Until a known token arrives, every message, even a ping, is answered with auth_error, and
      // the socket stays open for another try. Afterwards only pings get an answer.
      if (!peer->authenticated) {
        const bool known = type == api::kAuth && message.contains(api::kToken) &&
                           message[api::kToken].is_string() &&
                           state.knows_access_token(message[api::kToken].get<std::string>());
        peer->authenticated = known;
        peer->send(json{{"type", known ? api::kAuthSuccess : api::kAuthError}}.dump());
      } else if (type == api::kPing) {
        peer->send(json{{"type", api::kPong}}.dump());
      }
    }
    // Set before the wake-up, so that the writer sees it, returns and lets go of its share of the
    // peer.
    peer->closed = true;
    peer->wake.cancel();
    state.log_socket_text("(closed)");
  }

  // Takes the pointer by value: the coroutine's copy keeps the socket alive while a write is under
  // way.
  asio::awaitable<void> write_loop(std::shared_ptr<SyncPeer> peer) {
    while (!peer->closed) {
      while (!peer->outbox.empty() && !peer->closed) {
        // asio::buffer only points at the bytes, so the text must live here until the write
        // completes. It leaves the queue first, because send() may append during the wait.
        const std::string text = std::move(peer->outbox.front());
        peer->outbox.pop_front();
        auto [written, bytes] = co_await peer->ws.async_write(asio::buffer(text), kNoThrow);
        if (written) {
          peer->closed = true;
          co_return;
        }
      }
      // The hour is only a long sleep that send() or the reader cuts short; if it does run out,
      // the loop just looks again. No text is missed, as nothing else runs between finding the
      // outbox empty and starting the wait.
      peer->wake.expires_after(std::chrono::hours(1));
      co_await peer->wake.async_wait(kNoThrow);
    }
  }

  // Returns how many authenticated, open peers the frame was handed to, not how many have received
  // it.
  int push(const std::string& frame) {
    int delivered = 0;
    for (const auto& weak : peers) {
      if (auto peer = weak.lock(); peer && peer->authenticated && !peer->closed) {
        peer->send(frame);
        ++delivered;
      }
    }
    return delivered;
  }

  // Each step runs only if the ones before it worked, so `ec` keeps the first failure. Address
  // reuse has to be set between open and bind; it lets "/up" bind the port again while old
  // connections linger. A failure closes the acceptor, since a later open() would fail on one
  // still open.
  static Status listen(tcp::acceptor& acceptor, std::uint16_t port) {
    beast::error_code ec;
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      beast::error_code ignored;
      acceptor.close(ignored);
      return fail("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + ec.message());
    }
    return {};
  }

  // Closing the acceptor ends its pending accept, and closing the peers' sockets makes their reads
  // fail. HTTPS connections are left alone until their next request, so one that stays quiet until
  // "/up" survives the outage.
  void go_down() {
    if (down) return;
    down = true;
    ++generation;
    beast::error_code ignored;
    acceptor.close(ignored);
    for (const auto& weak : peers) {
      if (auto peer = weak.lock()) beast::get_lowest_layer(peer->ws).socket().close(ignored);
    }
  }

  Status come_back() {
    if (!down) return {};
    // `down` is cleared only once the port listens, so a failed "/up" can simply be repeated.
    if (auto listening = listen(acceptor, service_port); !listening) return listening;
    down = false;
    ++generation;
    asio::co_spawn(io, accept_loop(acceptor, &Impl::https_session, true), ignore_end);
    return {};
  }

  // ----- the control side -----

  Response control_reply(const Request& request) {
    const auto version = request.version();
    const std::string expected_host =
        "127.0.0.1:" + std::to_string(control.local_endpoint().port());
    // A web page's cross-origin POST carries an Origin header, and a page reached under another
    // host name sends that name as Host; both get 403. The match is exact, so "localhost" with the
    // right port is refused too.
    if (request.find(http::field::origin) != request.end() ||
        request[http::field::host] != expected_host) {
      return json_response(403, json{{api::kError, "control is for local tools only"}}, version);
    }
    const std::string_view target = request.target();
    const std::string path(target.substr(0, target.find('?')));
    const bool post = request.method() == http::verb::post;
    const auto failed = [version](const Error& error) {
      return json_response(error.kind == ErrorKind::kNotFound ? 404 : 409,
                           json{{api::kError, error.text}}, version);
    };
    if (path == "/received" && !post) return json_response(200, state.received(), version);
    if (path == "/state" && !post) {
      json snapshot = state.snapshot();
      // Pruned before counting; the number still includes open sockets that have not
      // authenticated.
      std::erase_if(peers, [](const auto& peer) { return peer.expired(); });
      snapshot["sync_sockets"] = peers.size();
      snapshot["down"] = down;
      return json_response(200, snapshot, version);
    }
    // Everything below changes something and therefore needs POST.
    if (!post) return json_response(404, json{{api::kError, "unknown control"}}, version);
    if (path == "/clear") {
      state.clear_received();
      return json_response(200, json::object(), version);
    }
    if (path == "/confirm") {
      auto confirmed = state.confirm(target_query_value(target, "code"));
      return confirmed ? json_response(200, *confirmed, version) : failed(confirmed.error());
    }
    if (path == "/expire") {
      auto expired = state.expire(target_query_value(target, "code"));
      return expired ? json_response(200, json::object(), version) : failed(expired.error());
    }
    // A stall is a forced fault with status 0. "/force?status=503" gives status 503 and count 1,
    // while "/force" without a status falls back to -1 and gets 400.
    if (path == "/force" || path == "/stall") {
      const auto status = path == "/stall" ? std::optional<int>(0)
                                           : number(target_query_value(target, "status"), -1);
      const auto count = number(target_query_value(target, "count"), 1);
      if (!status || !count || *status < 0) {
        return json_response(400, json{{api::kError, "bad status or count"}}, version);
      }
      auto forced = state.force(
          ForcedFault{static_cast<unsigned>(*status), *count, target_query_value(target, "path")});
      return forced ? json_response(200, json::object(), version) : failed(forced.error());
    }
    if (path == "/vault") {
      state.set_vault_passphrase(target_query_value(target, "passphrase"));
      return json_response(200, json::object(), version);
    }
    if (path == "/push") {
      return json_response(200, json{{"delivered", push(request.body())}}, version);
    }
    if (path == "/down") {
      go_down();
      return json_response(200, json::object(), version);
    }
    if (path == "/up") {
      auto back = come_back();
      return back ? json_response(200, json::object(), version)
                  : json_response(409, json{{api::kError, back.error().text}}, version);
    }
    if (path == "/quit") {
      // Posted, not called, so that this reply's write is started before the context stops.
      asio::post(io, [self = shared_from_this()] { self->stop(); });
      return json_response(200, json::object(), version);
    }
    return json_response(404, json{{api::kError, "unknown control"}}, version);
  }

  asio::awaitable<void> control_session(tcp::socket socket) {
    auto self = shared_from_this();
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    for (int served = 0; served < kMaxRequestsPerConnection; ++served) {
      http::request_parser<http::string_body> parser;
      // A larger body fails the read, which closes the connection without a reply.
      parser.body_limit(kMaxSocketMessage);
      parser.header_limit(kMaxHeaderBytes);
      stream.expires_after(kStepTimeout);
      auto [read, bytes] = co_await http::async_read(stream, buffer, parser, kNoThrow);
      if (read) co_return;
      touch();
      Request request = parser.release();
      Response response = control_reply(request);
      response.keep_alive(request.keep_alive());
      stream.expires_after(kStepTimeout);
      auto [write, written] = co_await http::async_write(stream, response, kNoThrow);
      if (write || !response.keep_alive()) break;
    }
    beast::error_code ignored;
    // Closes only the sending half, which marks the end of the reply for the client.
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  }
};

TestServer::TestServer(asio::io_context& io, asio::ssl::context& tls, ServiceState& state,
                       ServerSettings settings)
    : impl_(std::make_shared<Impl>(io, tls, state, settings)) {}

// Drops one reference only. Coroutines already started hold their own, so this does not stop the
// server.
TestServer::~TestServer() = default;

// Opens both ports before starting any coroutine, so a failed start leaves nothing running. Call
// it once, before the ports are read.
Status TestServer::start() {
  if (auto opened = Impl::listen(impl_->acceptor, impl_->settings.port); !opened) return opened;
  if (auto opened = Impl::listen(impl_->control, impl_->settings.control_port); !opened) {
    return opened;
  }
  // Coming back after "/down" binds the same port again.
  impl_->service_port = impl_->acceptor.local_endpoint().port();
  asio::co_spawn(impl_->io, impl_->accept_loop(impl_->acceptor, &Impl::https_session, true),
                 ignore_end);
  asio::co_spawn(impl_->io, impl_->accept_loop(impl_->control, &Impl::control_session, false),
                 ignore_end);
  asio::co_spawn(impl_->io, impl_->watch(), ignore_end);
  return {};
}

std::uint16_t TestServer::port() const { return impl_->service_port; }
// Asks the open acceptor, so it throws before start() or after a stop; port() instead returns the
// stored number, 0 before start().
std::uint16_t TestServer::control_port() const { return impl_->control.local_endpoint().port(); }

}  // namespace quelt::test_service
