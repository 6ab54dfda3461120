// The shared client against scripted loopback servers: its one-time construction, the pool,
// the fixed options (no redirects, cookies or proxies, accept, HEAD, 1xx, no size limit) and
// the time limit over the whole request.

#include "net/shared_http_client.hpp"

#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "net/support/net_fixture.hpp"

namespace quelt::net {
namespace {

using namespace std::chrono_literals;
using testing::ReceivedRequest;
using testing::ServerConnection;
using testing::service_pki;
using testing::TlsTestServer;

// Requests the server saw, from any connection thread.
class Seen {
 public:
  void add(ReceivedRequest request) {
    std::lock_guard<std::mutex> hold(mutex_);
    requests_.push_back(std::move(request));
  }
  // Returns a copy made under the lock, so a test can walk through it while connection threads may
  // still be adding requests.
  std::vector<ReceivedRequest> all() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return requests_;
  }

 private:
  // Mutable so that the const `all` can lock it.
  mutable std::mutex mutex_;
  std::vector<ReceivedRequest> requests_;
};

// A keep-alive server answering every request with `respond`.
TlsTestServer::Handler answering(Seen& seen,
                                 std::function<std::string(const ReceivedRequest&)> respond) {
  // `seen` is held by reference and must outlive the server. The tests declare it before the
  // server, so it is destroyed after it.
  return [&seen, respond = std::move(respond)](ServerConnection& connection) {
    while (auto request = connection.read_request()) {
      // Recorded before the answer is written, so once a client holds its answer, the request is
      // already in `seen`.
      seen.add(*request);
      if (!connection.write(respond(*request))) {
        return;
      }
    }
  };
}

// Throws on an address that does not parse, so a typing error in a test ends it with the parser's
// text instead of passing for a client failure.
url::Url url_of(const std::string& text) {
  auto parsed = url::parse(text);
  if (!parsed) {
    throw std::runtime_error(parsed.error().text);
  }
  return *parsed;
}

// `path` is appended straight to the host, so it has to begin with a slash.
HttpRequest get(const std::string& path) {
  return HttpRequest(HttpMethod::kGet, url_of("https://mail.quelt.invalid" + path));
}

// One request flattened for comparison. An empty `error` means the body was read to its end. A
// status of 0 means the failure came before a response head; a set status beside an error means
// the head arrived and the body then failed.
struct Exchange {
  std::uint16_t status = 0;
  std::vector<HeaderLine> headers;
  std::string body;
  std::string error;
};

// Takes the client and the request by value, so the coroutine's frame owns them across every
// suspension, whatever the caller does with its own copies.
runtime::Task<Exchange> exchange(std::shared_ptr<HttpClient> client, HttpRequest request) {
  Exchange out;
  auto response = co_await client->send(std::move(request));
  if (!response) {
    out.error = response.error().text;
    co_return out;
  }
  // Copied before the body is read, so a body that breaks off still leaves the status and headers
  // in the result.
  out.status = response->status();
  out.headers = response->headers();
  auto body = co_await response->read_to_end();
  if (!body) {
    out.error = body.error().text;
    co_return out;
  }
  out.body = std::move(*body);
  co_return out;
}

class HttpClientTest : public ::testing::Test {
 protected:
  std::shared_ptr<HttpClient> client_for(const TlsTestServer& server,
                                         std::chrono::milliseconds timeout = 30s) {
    // A fresh cell for each call, since a cell keeps the first client it builds and would go on
    // using the old port and time limit.
    cell_ = std::make_unique<SharedHttpClient>(runtime_.executor(),
                                               testing::loopback_client(server.port(), timeout));
    auto client = cell_->get_shared_http_client();
    // The streamed text is evaluated when the expectation fails and not otherwise, so reading the
    // error here does not touch a successful result.
    EXPECT_TRUE(client) << client.error().text;
    return client ? *client : nullptr;
  }

  // Blocks until the exchange is over, so requests sent through it run strictly one after another.
  // The tests that count handshakes and idle connections rely on this.
  Exchange send(const std::shared_ptr<HttpClient>& client, HttpRequest request) {
    return testing::run(runtime_, exchange(client, std::move(request)));
  }

  // Declared before `cell_`, so the cell, which was given this runtime's executor, is destroyed
  // first.
  runtime::Runtime runtime_;
  std::unique_ptr<SharedHttpClient> cell_;
};

TEST_F(HttpClientTest, FailedBuildIsNotRememberedAndTheFirstClientStays) {
  int builds = 0;
  SharedHttpClientSettings settings = testing::loopback_client(1);
  // Copied out before the field is overwritten, so the replacement below can still call the
  // original factory.
  auto working = settings.build_tls;
  settings.build_tls = [&builds, working]() -> Result<std::shared_ptr<const TlsConfig>> {
    if (++builds == 1) {
      return fail("pin must be 32 bytes", ErrorKind::kInternal);
    }
    return working();
  };
  SharedHttpClient cell(runtime_.executor(), settings);
  auto first = cell.get_shared_http_client();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().text, "pin must be 32 bytes");
  auto second = cell.get_shared_http_client();
  ASSERT_TRUE(second);
  auto third = cell.get_shared_http_client();
  ASSERT_TRUE(third);
  // Comparing addresses shows that the later call returned the very same client, not an equal one.
  EXPECT_EQ(second->get(), third->get());
  // Three calls, two builds: the first failed and left nothing behind, the second made the client,
  // and the third found it ready.
  EXPECT_EQ(builds, 2);
}

TEST_F(HttpClientTest, ConcurrentFirstCallersShareOneClient) {
  // A race between first callers shows up only in some interleavings, so it is run twenty times,
  // each with a new cell and a new count.
  for (int round = 0; round < 20; ++round) {
    std::atomic<int> builds{0};
    SharedHttpClientSettings settings = testing::loopback_client(1);
    auto working = settings.build_tls;
    settings.build_tls = [&builds, working] {
      ++builds;
      return working();
    };
    SharedHttpClient cell(runtime_.executor(), settings);
    constexpr int kCallers = 8;
    // Holds the threads until all eight have started, so that their first calls overlap as far as
    // possible.
    std::barrier start(kCallers);
    std::vector<HttpClient*> seen(kCallers, nullptr);
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i) {
      callers.emplace_back([&, i] {
        start.arrive_and_wait();
        auto client = cell.get_shared_http_client();
        // Each thread writes its own element and the vector is read after the joins, so no lock is
        // needed.
        seen[static_cast<std::size_t>(i)] = client ? client->get() : nullptr;
      });
    }
    for (auto& caller : callers) {
      caller.join();
    }
    // Eight null pointers would also make a set of one, so the first has to be checked by itself.
    EXPECT_NE(seen[0], nullptr);
    EXPECT_EQ(std::set<HttpClient*>(seen.begin(), seen.end()).size(), 1U);
    // A lower bound on purpose: racing callers may each build a TLS setup, as long as they all end
    // up with one client.
    EXPECT_GE(builds.load(), 1);
    auto later = cell.get_shared_http_client();
    ASSERT_TRUE(later);
    EXPECT_EQ(later->get(), seen[0]);
  }
}

TEST_F(HttpClientTest, IdleConnectionsAreReusedByLaterRequests) {
  Seen seen;
  TlsTestServer server(service_pki().leaf, testing::usual_chain(), answering(seen, [](auto&) {
                         return testing::http_response(200, {}, "ok");
                       }));
  auto client = client_for(server);
  // Each answer is read to its end before the next request starts, which is what frees the
  // connection for the next round.
  for (int i = 0; i < 5; ++i) {
    const Exchange done = send(client, get("/n" + std::to_string(i)));
    EXPECT_EQ(done.error, "");
    EXPECT_EQ(done.body, "ok");
  }
  EXPECT_EQ(server.handshakes(), 1);
  EXPECT_EQ(seen.all().size(), 5U);
  // The single connection is parked again after the fifth answer. Had the client opened one per
  // request, the handshake count above would be five.
  EXPECT_EQ(client->idle_connections(), 1U);
}

TEST_F(HttpClientTest, ADeadPooledConnectionIsReplacedOnce) {
  Seen seen;
  // Each connection answers one request, then the server closes it without saying so.
  TlsTestServer server(service_pki().leaf, testing::usual_chain(),
                       [&seen](ServerConnection& connection) {
                         // An `if` where the other servers loop: the handler returns after one
                         // answer, which ends the connection while the client still holds it in
                         // its pool.
                         if (auto request = connection.read_request()) {
                           seen.add(*request);
                           connection.write(testing::http_response(200, {}, request->target));
                         }
                       });
  auto client = client_for(server);
  EXPECT_EQ(send(client, get("/first")).body, "/first");
  std::this_thread::sleep_for(100ms);  // the server has closed the parked connection by now
  // Has to succeed although the parked connection is dead. Two handshakes and two recorded
  // requests show that the client opened one new connection and that "/second" reached the server
  // once.
  const Exchange second = send(client, get("/second"));
  EXPECT_EQ(second.error, "");
  EXPECT_EQ(second.body, "/second");
  EXPECT_EQ(server.handshakes(), 2);
  EXPECT_EQ(seen.all().size(), 2U);
}

TEST_F(HttpClientTest, ResponseThatBreaksAfterItsFirstByteIsNotRetried) {
  std::atomic<int> requests{0};
  TlsTestServer server(service_pki().leaf, testing::usual_chain(),
                       [&requests](ServerConnection& connection) {
                         while (auto request = connection.read_request()) {
                           if (++requests == 1) {
                             connection.write(testing::http_response(200, {}, "ok"));
                             // Keeps the connection open, so the second request travels on a
                             // pooled one, the case in which a retry would be tempting.
                             continue;
                           }
                           connection.write("HTTP/1.1 2");  // then the connection ends
                           return;
                         }
                       });
  auto client = client_for(server);
  EXPECT_EQ(send(client, get("/a")).body, "ok");
  // The status line is cut short, so no response head exists and the failure is reported by the
  // send step, with the URL in its text.
  EXPECT_EQ(send(client, get("/b")).error,
            "error sending request for url (https://mail.quelt.invalid/b)");
  // A retry would make this three. A few bytes of an answer show that the server had received the
  // request, so sending it again could repeat its effect.
  EXPECT_EQ(requests.load(), 2);
}

TEST_F(HttpClientTest, AcceptDefaultsToAnythingAndNoUserAgentIsAdded) {
  Seen seen;
  TlsTestServer server(service_pki().leaf, testing::usual_chain(),
                       answering(seen, [](auto&) { return testing::http_response(204, {}, ""); }));
  auto client = client_for(server);
  send(client, get("/plain"));
  HttpRequest own = get("/own");
  own.append_header("Accept", "application/json");
  send(client, std::move(own));
  const auto requests = seen.all();
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_EQ(requests[0].values("accept"), std::vector<std::string>{"*/*"});
  // One value, not two: an Accept header set by the caller takes the place of the default instead
  // of joining it.
  EXPECT_EQ(requests[1].values("accept"), std::vector<std::string>{"application/json"});
  EXPECT_TRUE(requests[0].values("user-agent").empty());
  EXPECT_TRUE(requests[0].values("accept-encoding").empty());
  // The host comes from the URL, although the connection itself goes to a loopback port.
  EXPECT_EQ(requests[0].values("host"), std::vector<std::string>{"mail.quelt.invalid"});
}

TEST_F(HttpClientTest, RedirectsAreReturnedAndCookiesNeverReplayed) {
  Seen seen;
  TlsTestServer server(service_pki().leaf, testing::usual_chain(),
                       answering(seen, [](const ReceivedRequest& request) {
                         if (request.target == "/moved") {
                           return testing::http_response(
                               302, {{"Location", "/elsewhere"}, {"Set-Cookie", "s=1; Path=/"}},
                               "see elsewhere");
                         }
                         return testing::http_response(200, {}, "here");
                       }));
  auto client = client_for(server);
  const Exchange moved = send(client, get("/moved"));
  EXPECT_EQ(moved.status, 302);
  EXPECT_EQ(moved.body, "see elsewhere");
  bool location = false;
  for (const auto& [name, value] : moved.headers) {
    // The name is compared with its capital letter, so the client has to hand header names over as
    // the server wrote them.
    location = location || (name == "Location" && value == "/elsewhere");
  }
  EXPECT_TRUE(location);
  // The cookie set above was valid for the path "/", so a client with a cookie store would send it
  // along here.
  send(client, get("/next"));
  const auto requests = seen.all();
  ASSERT_EQ(requests.size(), 2U);  // nothing followed the redirect
  EXPECT_EQ(requests[1].target, "/next");
  EXPECT_TRUE(requests[1].values("cookie").empty());
}

TEST_F(HttpClientTest, ProxyVariablesAreIgnored) {
  testing::CountingListener proxy;
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
  const char* names[] = {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY",
                         "http_proxy",  "ALL_PROXY",   "all_proxy"};
  // Set before the client is built, so a client that read them at construction would be caught as
  // well as one reading them for each request. The exemption variables are removed below, since an
  // exemption could hide the use of a proxy.
  for (const char* name : names) {
    ::setenv(name, proxy_url.c_str(), 1);
  }
  ::unsetenv("NO_PROXY");
  ::unsetenv("no_proxy");
  Seen seen;
  TlsTestServer server(service_pki().leaf, testing::usual_chain(), answering(seen, [](auto&) {
                         return testing::http_response(200, {}, "direct");
                       }));
  auto client = client_for(server);
  const Exchange done = send(client, get("/"));
  // The environment belongs to the whole process, so the names are cleared before the
  // expectations, ahead of whatever test runs next.
  for (const char* name : names) {
    ::unsetenv(name);
  }
  EXPECT_EQ(done.body, "direct");
  EXPECT_EQ(proxy.connections(), 0);
}

TEST_F(HttpClientTest, HeadDoesNotWaitForTheAnnouncedBody) {
  Seen seen;
  TlsTestServer server(service_pki().leaf, testing::usual_chain(),
                       answering(seen, [](const ReceivedRequest& request) {
                         if (request.method == "HEAD") {
                           // Announces 1000 bytes and sends none, as an answer to HEAD may. A
                           // client that trusted the length would wait for them.
                           return std::string("HTTP/1.1 200 OK\r\ncontent-length: 1000\r\n\r\n");
                         }
                         return testing::http_response(200, {}, "after head");
                       }));
  // The short limit turns such a wait into an error after two seconds instead of the default
  // thirty.
  auto client = client_for(server, 2s);
  const Exchange head =
      send(client, HttpRequest(HttpMethod::kHead, url_of("https://mail.quelt.invalid/h")));
  EXPECT_EQ(head.error, "");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  // The same connection carries on with the next request.
  EXPECT_EQ(send(client, get("/g")).body, "after head");
  // One handshake means the client took the answer to HEAD as complete and kept its connection for
  // the GET.
  EXPECT_EQ(server.handshakes(), 1);
}

TEST_F(HttpClientTest, ChunkedBodiesAndInterimResponses) {
  Seen seen;
  TlsTestServer server(
      service_pki().leaf, testing::usual_chain(), answering(seen, [](const ReceivedRequest&) {
        // Two interim responses come before the real one. The chunks carry 5, 1 and 6 bytes,
        // "hello", a space and "chunks", twelve in all. The second has an extension after its
        // size, and a trailer field follows the closing zero chunk.
        return std::string(
            "HTTP/1.1 100 Continue\r\n\r\n"
            "HTTP/1.1 103 Early Hints\r\nlink: </a.css>\r\n\r\n"
            "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\nx-final: yes\r\n\r\n"
            "5\r\nhello\r\n1;ext=1\r\n \r\n6\r\nchunks\r\n0\r\nx-trailer: t\r\n\r\n");
      }));
  auto client = client_for(server);
  const Exchange done = send(client, get("/chunked"));
  EXPECT_EQ(done.error, "");
  EXPECT_EQ(done.status, 200);
  EXPECT_EQ(done.body, "hello chunks");
  bool final_header = false;
  for (const auto& [name, value] : done.headers) {
    final_header = final_header || name == "x-final";
    EXPECT_NE(name, "link");  // the interim responses' headers are not the response's
  }
  EXPECT_TRUE(final_header);
  // Trailer bytes left unread would be taken for the start of this second answer on the same
  // connection, so it also proves that the first was consumed to its end.
  EXPECT_EQ(send(client, get("/again")).body, "hello chunks");
  EXPECT_EQ(server.handshakes(), 1);
}

TEST_F(HttpClientTest, NoSizeLimitOfItsOwn) {
  Seen seen;
  const std::string big(std::size_t{12} * 1024 * 1024, 'z');  // above Beast's 8 MB default
  TlsTestServer server(service_pki().leaf, testing::usual_chain(), answering(seen, [&big](auto&) {
                         return testing::http_response(200, {}, big);
                       }));
  auto client = client_for(server);
  const Exchange done = send(client, get("/big"));
  EXPECT_EQ(done.error, "");
  // Comparing lengths keeps a failure from printing twelve megabytes.
  EXPECT_EQ(done.body.size(), big.size());
}

// The limits leave a second or more for what must arrive in time (a loaded machine may take
// hundreds of milliseconds for a handshake), and the slow parts go well past them.
TEST_F(HttpClientTest, OneTimeLimitCoversHeadAndBody) {
  TlsTestServer server(service_pki().leaf, testing::usual_chain(),
                       [](ServerConnection& connection) {
                         while (auto request = connection.read_request()) {
                           if (request->target == "/slow-head") {
                             // Nothing is sent for five seconds, well past the client's 1.5, so
                             // the limit runs out while the client still waits for a head.
                             std::this_thread::sleep_for(5s);
                             connection.write(testing::http_response(200, {}, "late"));
                           } else if (request->target == "/slow-body") {
                             // The head arrives at once and the body trickles: 50 bytes at 100 ms
                             // each take five seconds. No single gap comes near 1.5 seconds, so a
                             // limit restarted by each read would let this body through. One
                             // running over the whole request ends it.
                             connection.write("HTTP/1.1 200 OK\r\ncontent-length: 50\r\n\r\n");
                             for (int i = 0; i < 50; ++i) {
                               std::this_thread::sleep_for(100ms);
                               // A write fails once the client has dropped the connection, which
                               // lets the handler stop early.
                               if (!connection.write("x")) {
                                 return;
                               }
                             }
                           } else {
                             connection.write(testing::http_response(200, {}, "fast"));
                           }
                         }
                       });
  auto client = client_for(server, 1500ms);
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(send(client, get("/slow-head")).error,
            "error sending request for url (https://mail.quelt.invalid/slow-head)");
  // Under the handler's five seconds, so it was the limit that ended the wait and not the late
  // answer.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);

  started = std::chrono::steady_clock::now();
  const Exchange slow_body = send(client, get("/slow-body"));
  // The status is kept because the head came in time; the body alone ran into the limit.
  EXPECT_EQ(slow_body.status, 200);
  EXPECT_EQ(slow_body.error, "error decoding response body");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);

  // A limit set on the request replaces the client's, longer or shorter.
  HttpRequest patient = get("/slow-head");
  // Thirty seconds outlast the handler's five, so the answer that timed out above now arrives.
  patient.set_timeout(30s);
  EXPECT_EQ(send(client, std::move(patient)).body, "late");
  HttpRequest impatient = get("/slow-body");
  impatient.set_timeout(1s);
  EXPECT_EQ(send(client, std::move(impatient)).error, "error decoding response body");
}

TEST_F(HttpClientTest, UnsendableRequestsFailBeforeAnyConnection) {
  Seen seen;
  TlsTestServer server(service_pki().leaf, testing::usual_chain(),
                       answering(seen, [](auto&) { return testing::http_response(200, {}, ""); }));
  auto client = client_for(server);
  // The first value needs its length spelled out: built from the literal alone, the view would
  // stop at the zero byte and hold just "a", a valid value.
  const std::string_view bad_values[] = {std::string_view("a\0b", 3), "a\x01", "a\x7F"};
  for (const std::string_view value : bad_values) {
    HttpRequest request = get("/");
    request.append_header("x-csrf-token", value);
    EXPECT_EQ(send(client, std::move(request)).error, "builder error");
  }
  HttpRequest bad_name = get("/");
  bad_name.append_header("bad name", "x");
  EXPECT_EQ(send(client, std::move(bad_name)).error, "builder error");
  // The `http` scheme is refused outright, so a request cannot leave unencrypted through this
  // client.
  HttpRequest plain_http(HttpMethod::kGet, url_of("http://mail.quelt.invalid/"));
  EXPECT_EQ(send(client, std::move(plain_http)).error, "builder error");
  // A tab is the one control character permitted inside a header value, which makes this the
  // counterpart to the refused ones.
  HttpRequest tab = get("/tab");
  tab.append_header("x-csrf-token", "a\tb");
  EXPECT_EQ(send(client, std::move(tab)).error, "");
  // Six requests, one connection: the five refused ones did not even reach the server's socket,
  // and the tab request opened this one.
  EXPECT_EQ(server.connections(), 1);
}

TEST_F(HttpClientTest, ChunksArriveAsTheyCome) {
  TlsTestServer server(
      service_pki().leaf, testing::usual_chain(), [](ServerConnection& connection) {
        if (connection.read_request()) {
          connection.write("HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n3\r\nabc\r\n");
          // The pause parts the two chunks in time, so the client can have the first in hand
          // before the second exists.
          std::this_thread::sleep_for(100ms);
          connection.write("2\r\nde\r\n0\r\n\r\n");
        }
      });
  auto client = client_for(server);
  // The client is a parameter and not a capture: captures live in the lambda object, while
  // parameters are copied into the coroutine's frame and stay there across suspensions.
  auto collect = [](std::shared_ptr<HttpClient> c) -> runtime::Task<std::vector<std::string>> {
    std::vector<std::string> pieces;
    auto response = co_await c->send(get("/pieces"));
    if (!response) {
      co_return pieces;
    }
    // A chunked response announces no total, so there is no length to report.
    EXPECT_FALSE(response->content_length());
    std::string chunk;
    for (;;) {
      auto more = co_await response->next_chunk(chunk);
      // A failure and the regular end of the body both stop the loop. The joined text checked
      // below tells them apart, since a failure would leave it short.
      if (!more || !*more) {
        break;
      }
      // Copies the text, because `chunk` is handed to the next call again.
      pieces.push_back(chunk);
    }
    co_return pieces;
  };
  const auto pieces = testing::run(runtime_, collect(client));
  std::string joined;
  for (const auto& piece : pieces) {
    joined += piece;
  }
  EXPECT_EQ(joined, "abcde");
  // A client that gathered the whole body first would give one piece. More than two are accepted,
  // as a chunk may be split further.
  EXPECT_GE(pieces.size(), 2U);
}

// `calls` counts how often the sink was called, which tells a body delivered in parts from one
// delivered whole.
struct Pieces {
  std::string joined;
  std::size_t calls = 0;
  std::string error;
};

runtime::Task<Pieces> read_in_pieces(std::shared_ptr<HttpClient> client, std::string path,
                                     std::size_t max_bytes) {
  Pieces out;
  auto response = co_await client->send(get(path));
  if (!response) {
    out.error = response.error().text;
    co_return out;
  }
  auto sink = [&out](std::string_view piece) {
    out.joined.append(piece);
    ++out.calls;
    return true;
  };
  // Pieces handed over before a failure stay in `joined`, so a caller can see how far a refused
  // body got.
  if (auto read = co_await response->read_each(sink, max_bytes); !read) {
    out.error = read.error().text;
  }
  co_return out;
}

// The body handed over piece by piece: announced and chunked bodies arrive whole and in order,
// the connection is reused afterwards, and a body above the ceiling fails (an announced one
// before any piece is handed over).
TEST_F(HttpClientTest, BodiesHandedOverInPiecesAndBounded) {
  Seen seen;
  std::string announced;
  for (int i = 0; i < 200'000; ++i) {
    // The pattern repeats every 23 bytes, a length that divides no power of two, so a lost or
    // swapped block of such a size shifts the letters and shows up in the comparison.
    announced.push_back(static_cast<char>('a' + i % 23));
  }
  TlsTestServer server(service_pki().leaf, testing::usual_chain(),
                       answering(seen, [&](const ReceivedRequest& r) {
                         if (r.target == "/chunked") {
                           return std::string(
                               "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n"
                               "5\r\nhello\r\n1\r\n \r\n6\r\nchunks\r\n0\r\n\r\n");
                         }
                         return testing::http_response(200, {}, announced);
                       }));
  auto client = client_for(server);
  // The ceiling equals the body's length: reaching it is allowed, passing it is not.
  const Pieces whole = testing::run(runtime_, read_in_pieces(client, "/announced", 200'000));
  EXPECT_EQ(whole.error, "");
  // A plain truth check, so a failure does not print two texts of 200,000 bytes.
  EXPECT_TRUE(whole.joined == announced);
  EXPECT_GE(whole.calls, 2U);  // larger than one piece
  const Pieces chunked = testing::run(runtime_, read_in_pieces(client, "/chunked", 12));
  EXPECT_EQ(chunked.error, "");
  EXPECT_EQ(chunked.joined, "hello chunks");
  EXPECT_EQ(server.handshakes(), 1);

  // One byte under the announced length. The head alone gives the excess away, so the sink is not
  // called at all.
  const Pieces too_long = testing::run(runtime_, read_in_pieces(client, "/announced", 199'999));
  EXPECT_EQ(too_long.error, "error decoding response body");
  EXPECT_EQ(too_long.calls, 0U);
  const Pieces chunked_too_long = testing::run(runtime_, read_in_pieces(client, "/chunked", 11));
  EXPECT_EQ(chunked_too_long.error, "error decoding response body");
  // Without an announced length the excess shows late: "hello" and the space make 6 bytes and may
  // already be handed over, and the last chunk would raise the total to 12, above 11.
  EXPECT_LE(chunked_too_long.joined.size(), 11U);
}

}  // namespace
}  // namespace quelt::net
