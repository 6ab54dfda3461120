// The HTTPS request bridge: its refusals in their order with their exact texts (nothing is
// sent), the request it builds as a loopback server receives it, the reply, and hostile
// servers that must end in the specified error without hanging.

#include "net/request_bridge.hpp"

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "net/support/net_fixture.hpp"
#include "util/base64.hpp"

namespace quelt::net {
namespace {

using namespace std::chrono_literals;
using testing::ReceivedRequest;
using testing::ServerConnection;
using testing::service_pki;
using testing::TlsTestServer;

struct Call {
  std::string url = "https://mail.quelt.invalid/api/v1/ping";
  std::string method = "GET";
  std::optional<std::string> body;
  std::optional<RequestHeaders> headers;
};

Call at(std::string url, std::string method = "GET") {
  Call call;
  call.url = std::move(url);
  call.method = std::move(method);
  return call;
}

Call with(std::string method, std::optional<std::string> body = std::nullopt,
          std::optional<RequestHeaders> headers = std::nullopt) {
  Call call;
  call.method = std::move(method);
  call.body = std::move(body);
  call.headers = std::move(headers);
  return call;
}

// The program's budget, shared by the calls of a test program as by those of the program.
ReplyBudget& program_budget() {
  static ReplyBudget budget(kReplyBudgetBytes);
  return budget;
}

Result<DeviceHttpResponse> reply_to(runtime::Runtime& runtime, SharedHttpClient& http, Call call,
                                    ReplyBudget& budget = program_budget()) {
  return testing::run(runtime, device_http_request(runtime, http, budget, std::move(call.url),
                                                   std::move(call.method), std::move(call.body),
                                                   std::move(call.headers)));
}

// The reply's JSON text, or the failure text.
std::string answer(runtime::Runtime& runtime, SharedHttpClient& http, Call call) {
  auto reply = reply_to(runtime, http, std::move(call));
  return reply ? write_http_response_json(*reply) : reply.error().text;
}

class RequestBridgeTest : public ::testing::Test {
 protected:
  // The last request the echo server received.
  ReceivedRequest last() {
    std::lock_guard<std::mutex> hold(mutex_);
    return requests_.empty() ? ReceivedRequest{} : requests_.back();
  }
  std::size_t received() {
    std::lock_guard<std::mutex> hold(mutex_);
    return requests_.size();
  }

  // A server that records each request and answers with `respond`.
  std::unique_ptr<TlsTestServer> serve(std::function<std::string(const ReceivedRequest&)> respond) {
    return std::make_unique<TlsTestServer>(
        service_pki().leaf, testing::usual_chain(),
        [this, respond = std::move(respond)](ServerConnection& connection) {
          while (auto request = connection.read_request()) {
            {
              std::lock_guard<std::mutex> hold(mutex_);
              requests_.push_back(*request);
            }
            if (!connection.write(respond(*request))) {
              return;
            }
          }
        });
  }

  SharedHttpClient& client_for(std::uint16_t port, std::chrono::milliseconds timeout = 30s) {
    http_ = std::make_unique<SharedHttpClient>(runtime_.executor(),
                                               testing::loopback_client(port, timeout));
    return *http_;
  }

  runtime::Runtime runtime_;
  std::unique_ptr<SharedHttpClient> http_;
  std::mutex mutex_;
  std::vector<ReceivedRequest> requests_;
};

TEST_F(RequestBridgeTest, RefusalsInTheirOrderSendNothing) {
  testing::CountingListener nobody;
  SharedHttpClient& http = client_for(nobody.port());
  RequestHeaders dropped_only;
  for (int i = 0; i < 33; ++i) {
    dropped_only["x-other-" + std::to_string(i)] = "v";
  }
  RequestHeaders thirty_two;
  for (int i = 0; i < 32; ++i) {
    thirty_two["x-other-" + std::to_string(i)] = "v";
  }
  struct Case {
    Call call;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {at("/api/v1/ping"), "invalid url: relative URL without a base"},
      {at("https://"), "invalid url: empty host"},
      {at("https://mail.quelt.invalid:99999/"), "invalid url: invalid port number"},
      {at("http://mail.quelt.invalid/"), "device_http_request requires https"},
      {at("wss://mail.quelt.invalid/ws"), "device_http_request requires https"},
      {at("https://./"), "url has no host"},
      {at("https://hidden.onion/"), "onion hosts not supported"},
      {at("https://HIDDEN.onion./"), "onion hosts not supported"},
      {at("https://mail.quelt.invalid.onion/"), "onion hosts not supported"},
      {at("https://example.com/"), "host not in device_http_request allowlist"},
      {at("https://evilquelt.invalid/"), "host not in device_http_request allowlist"},
      {at("https://127.0.0.1/"), "host not in device_http_request allowlist"},
      {at("https://[::1]/"), "host not in device_http_request allowlist"},
      {at("https://onion/"), "host not in device_http_request allowlist"},
      {at("not a url", "OPTIONS"), "invalid url: relative URL without a base"},
      {with("TRACE"), "unsupported method: TRACE"},
      {with("CONNECT"), "unsupported method: CONNECT"},
      {with(" GET"), "unsupported method:  GET"},
      {with("G\xC3\x89T"), "unsupported method: G\xC3\x89T"},
      {with("get", std::nullopt, dropped_only), "too many headers: 33 exceeds limit of 32"},
      {with("get", std::nullopt, RequestHeaders{{"Content-Type", "a\r\nb"}}),
       "header value contains invalid characters"},
      {with("get", std::nullopt, RequestHeaders{{"authorization", "a\nb"}}),
       "header value contains invalid characters"},
      {with("get", std::nullopt, RequestHeaders{{"x-csrf-token", std::string("a\0b", 3)}}),
       "builder error"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(answer(runtime_, http, c.call), c.expected) << c.call.url << " " << c.call.method;
  }
  // Bodies at the size limit, one case at a time (they are large).
  EXPECT_EQ(answer(runtime_, http, with("OPTIONS", std::string(MAX_REQUEST_BODY_BYTES + 1, 'a'))),
            "request body too large: 104857601 bytes exceeds 100MB limit");
  // Exactly the limit passes the size test and reaches the method test.
  EXPECT_EQ(answer(runtime_, http, with("OPTIONS", std::string(MAX_REQUEST_BODY_BYTES, 'a'))),
            "unsupported method: OPTIONS");
  {
    // The size counts UTF-8 bytes: 52,428,801 two-byte characters are too many.
    std::string accented;
    accented.reserve(MAX_REQUEST_BODY_BYTES + 2);
    for (std::size_t i = 0; i < MAX_REQUEST_BODY_BYTES / 2 + 1; ++i) {
      accented += "\xC3\xA9";
    }
    EXPECT_EQ(answer(runtime_, http, with("GET", std::move(accented))),
              "request body too large: 104857602 bytes exceeds 100MB limit");
  }
  EXPECT_EQ(nobody.connections(), 0);

  // 32 headers pass the count (and reach the network, where nobody answers).
  Call at_limit;
  at_limit.headers = thirty_two;
  EXPECT_EQ(answer(runtime_, http, at_limit),
            "error sending request for url (https://mail.quelt.invalid/api/v1/ping)");
}

TEST_F(RequestBridgeTest, ClientBuildFailureIsPassedOnUnchanged) {
  SharedHttpClientSettings settings;
  settings.build_tls = []() -> Result<std::shared_ptr<const TlsConfig>> {
    return fail("pin decode: Invalid padding", ErrorKind::kInternal);
  };
  SharedHttpClient http(runtime_.executor(), settings);
  EXPECT_EQ(answer(runtime_, http, Call{}), "pin decode: Invalid padding");
  // The tests before the client's build still come first.
  EXPECT_EQ(answer(runtime_, http, at("https://example.com/")),
            "host not in device_http_request allowlist");
}

TEST_F(RequestBridgeTest, FixedIdentityAndOnlyAllowedHeaders) {
  auto server = serve([](auto&) { return testing::http_response(200, {}, ""); });
  SharedHttpClient& http = client_for(server->port());
  Call call;
  call.method = "Post";
  call.body = "{\"a\":1}";
  call.headers = RequestHeaders{
      {"Content-Type", "application/json"},
      {"X-CSRF-Token", "t0k"},
      {"x-csrf-TOKEN", "second"},
      {"Cookie", "session=stolen"},
      {"Host", "evil.example"},
      {"User-Agent", "page"},
      {"origin", "https://evil.example"},
      {"Referer", "https://evil.example/"},
      {"x-quelt-client", "page"},
      {"x-dropped", "line\r\nbreak is ignored when dropped"},
  };
  EXPECT_EQ(answer(runtime_, http, call),
            "{\"status\":200,\"body\":\"\",\"headers\":{\"content-length\":\"0\"}}");
  const ReceivedRequest request = last();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/api/v1/ping");
  EXPECT_EQ(request.body, "{\"a\":1}");
  EXPECT_EQ(request.values("user-agent"),
            std::vector<std::string>{"QueltMail-Desktop/1.0 (Windows)"});
  EXPECT_EQ(request.values("x-quelt-client"), std::vector<std::string>{"desktop-webview"});
  EXPECT_EQ(request.values("origin"), std::vector<std::string>{"https://quelt-app.localhost"});
  EXPECT_EQ(request.values("referer"), std::vector<std::string>{"https://quelt-app.localhost/"});
  EXPECT_EQ(request.values("host"), std::vector<std::string>{"mail.quelt.invalid"});
  EXPECT_EQ(request.values("content-type"), std::vector<std::string>{"application/json"});
  EXPECT_EQ(request.values("x-csrf-token").size(), 2U);  // two spellings, two values
  EXPECT_TRUE(request.values("cookie").empty());
  EXPECT_TRUE(request.values("x-dropped").empty());
  EXPECT_EQ(request.values("accept"), std::vector<std::string>{"*/*"});
}

TEST_F(RequestBridgeTest, MethodsAndBodies) {
  auto server = serve([](const ReceivedRequest& request) {
    if (request.method == "HEAD") {
      return std::string("HTTP/1.1 200 OK\r\ncontent-length: 4\r\n\r\n");
    }
    return testing::http_response(200, {}, request.method);
  });
  SharedHttpClient& http = client_for(server->port());
  struct Case {
    std::string method;
    std::string sent;
  };
  const Case cases[] = {{"get", "GET"},     {"Post", "POST"},     {"put", "PUT"},
                        {"pAtCh", "PATCH"}, {"delete", "DELETE"}, {"po\xC5\xBFt", "POST"},
                        {"pu\xC5\xBF", ""}, {"\xEF\xAC\x86", ""}};
  for (const Case& c : cases) {
    const std::string reply = answer(runtime_, http, with(c.method));
    if (c.sent.empty()) {
      EXPECT_EQ(reply, "unsupported method: " + c.method);
      continue;
    }
    const std::string body = base64::encode_standard_padded(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(c.sent.data()), c.sent.size()));
    EXPECT_NE(reply.find("\"body\":\"" + body + "\""), std::string::npos) << c.method << reply;
    EXPECT_EQ(last().method, c.sent);
  }

  // No body: nothing framed for a GET; the empty text: an empty body.
  answer(runtime_, http, with("GET"));
  EXPECT_TRUE(last().values("content-length").empty());
  answer(runtime_, http, with("PUT", std::string()));
  EXPECT_EQ(last().values("content-length"), std::vector<std::string>{"0"});
  answer(runtime_, http, with("DELETE", std::string("x")));
  EXPECT_EQ(last().body, "x");

  // HEAD: an empty body whatever the server announces.
  EXPECT_EQ(answer(runtime_, http, with("head")),
            "{\"status\":200,\"body\":\"\",\"headers\":{\"content-length\":\"4\"}}");
}

TEST_F(RequestBridgeTest, HostVariantsThatPass) {
  auto server = serve([](auto&) { return testing::http_response(200, {}, "ok"); });
  SharedHttpClient& http = client_for(server->port());
  const char* urls[] = {
      "HTTPS://MAIL.QUELT.INVALID/x",      "https://mail.quelt.invalid./x",
      "https://mail.quelt.invalid:8443/x", "https://user:secret@mail.quelt.invalid/x",
      "https://api.mail.quelt.invalid/x",
  };
  for (const char* url : urls) {
    EXPECT_EQ(answer(runtime_, http, at(url)),
              "{\"status\":200,\"body\":\"b2s=\",\"headers\":{\"content-length\":\"2\"}}")
        << url;
  }
  // The trailing dot stays in the host the request goes to.
  answer(runtime_, http, at("https://mail.quelt.invalid./x"));
  EXPECT_EQ(last().values("host"), std::vector<std::string>{"mail.quelt.invalid."});
  answer(runtime_, http, at("https://mail.quelt.invalid:8443/x?q=1"));
  EXPECT_EQ(last().values("host"), std::vector<std::string>{"mail.quelt.invalid:8443"});
  EXPECT_EQ(last().target, "/x?q=1");
}

TEST_F(RequestBridgeTest, ReplyKeepsStatusFiltersHeadersAndEncodesTheBody) {
  auto server = serve([](const ReceivedRequest& request) {
    if (request.target == "/missing") {
      return testing::http_response(404, {}, "no");
    }
    if (request.target == "/moved") {
      return testing::http_response(302, {{"Location", "https://mail.quelt.invalid/new"}}, "");
    }
    return testing::http_response(500,
                                  {{"Set-Cookie", "a=1"},
                                   {"set-cookie2", "b=2"},
                                   {"X-Twice", "first"},
                                   {"x-twice", "second"},
                                   {"X-Later-Bad", "good"},
                                   {"X-Later-Bad", "bad\x80"},
                                   {"X-Tab", "a\tb"},
                                   {"X-High", "caf\xC3\xA9"},
                                   {"X-Empty", ""}},
                                  std::string("\x00\xFF\x10 bytes", 9));
  });
  SharedHttpClient& http = client_for(server->port());
  EXPECT_EQ(answer(runtime_, http, at("https://mail.quelt.invalid/missing")),
            "{\"status\":404,\"body\":\"bm8=\",\"headers\":{\"content-length\":\"2\"}}");
  EXPECT_EQ(answer(runtime_, http, at("https://mail.quelt.invalid/moved")),
            "{\"status\":302,\"body\":\"\",\"headers\":{\"content-length\":\"0\",\"location\":"
            "\"https://mail.quelt.invalid/new\"}}");
  EXPECT_EQ(received(), 2U);  // the redirect was not followed
  EXPECT_EQ(
      answer(runtime_, http, at("https://mail.quelt.invalid/other")),
      "{\"status\":500,\"body\":\"AP8QIGJ5dGVz\",\"headers\":{\"content-length\":\"9\","
      "\"x-empty\":\"\",\"x-later-bad\":\"good\",\"x-tab\":\"a\\tb\",\"x-twice\":\"second\"}}");
}

TEST(RequestBridgeUnitTest, AllowListAndHeaderCollection) {
  EXPECT_TRUE(is_allowed_request_header("Content-Type"));
  EXPECT_TRUE(is_allowed_request_header("X-QUELT-DEVICE-ID"));
  EXPECT_FALSE(is_allowed_request_header("content-type "));
  EXPECT_FALSE(is_allowed_request_header("content"));
  EXPECT_FALSE(is_allowed_request_header("cookie"));
  const std::vector<HeaderLine> lines = {{"A", "1"},    {"a", "2"},          {"B", "x\x7F"},
                                         {"C", "\x1F"}, {"SET-COOKIE", "s"}, {"d", ""}};
  const auto collected = collect_response_headers(lines);
  const std::map<std::string, std::string> expected = {{"a", "2"}, {"d", ""}};
  EXPECT_EQ(collected, expected);
}

TEST(RequestBridgeUnitTest, ReplyJsonForm) {
  DeviceHttpResponse response;
  response.status = 201;
  response.body = "eyJ9";
  response.headers = {{"content-type", "text/plain"}, {"x-q", "say \"hi\"\t"}};
  EXPECT_EQ(write_http_response_json(response),
            "{\"status\":201,\"body\":\"eyJ9\",\"headers\":{\"content-type\":\"text/plain\","
            "\"x-q\":\"say \\\"hi\\\"\\t\"}}");
}

TEST_F(RequestBridgeTest, LongUploadsGetTheLongLimit) {
  auto server = serve([](auto&) {
    std::this_thread::sleep_for(700ms);
    return testing::http_response(200, {}, "");
  });
  SharedHttpClient& http = client_for(server->port(), 300ms);
  EXPECT_EQ(answer(runtime_, http, with("POST", std::string(LONG_UPLOAD_THRESHOLD_BYTES, 'u'))),
            "error sending request for url (https://mail.quelt.invalid/api/v1/ping)");
  EXPECT_EQ(answer(runtime_, http, with("POST", std::string(LONG_UPLOAD_THRESHOLD_BYTES + 1, 'u'))),
            "{\"status\":200,\"body\":\"\",\"headers\":{\"content-length\":\"0\"}}");
}

TEST_F(RequestBridgeTest, HostileServersEndInTheSpecifiedError) {
  const std::string send_error =
      "error sending request for url (https://mail.quelt.invalid/api/v1/ping)";
  {  // Headers that never end.
    TlsTestServer server(service_pki().leaf, testing::usual_chain(), [](ServerConnection& c) {
      if (!c.read_request() || !c.write("HTTP/1.1 200 OK\r\n")) {
        return;
      }
      const std::string line = "x-filler: " + std::string(1000, 'f') + "\r\n";
      while (c.write(line)) {
      }
    });
    SharedHttpClient& http = client_for(server.port());
    EXPECT_EQ(answer(runtime_, http, Call{}), send_error);
  }
  {  // A chain of fifty certificates.
    const auto& pki = service_pki();
    std::vector<testing::TestCert> chain;
    chain.push_back(testing::make_intermediate("Quelt Test Deep 0", pki.root_a));
    for (int i = 1; i < 49; ++i) {
      chain.push_back(
          testing::make_intermediate("Quelt Test Deep " + std::to_string(i), chain.back()));
    }
    testing::CertOptions service;
    service.dns_names = {"mail.quelt.invalid"};
    const auto leaf = testing::make_leaf("deep", chain.back(), service);
    std::vector<testing::TestCert> sent(chain.rbegin(), chain.rend());
    TlsTestServer server(leaf, sent, [](ServerConnection& c) {
      if (c.read_request()) {
        c.write(testing::http_response(200, {}, "never"));
      }
    });
    SharedHttpClient& http = client_for(server.port());
    EXPECT_EQ(answer(runtime_, http, Call{}), send_error);
  }
  {  // A reset in the middle of the body.
    TlsTestServer server(service_pki().leaf, testing::usual_chain(), [](ServerConnection& c) {
      if (c.read_request() &&
          c.write("HTTP/1.1 200 OK\r\ncontent-length: 100000\r\n\r\n" + std::string(5000, 'r'))) {
        std::this_thread::sleep_for(50ms);
        c.reset();
      }
    });
    SharedHttpClient& http = client_for(server.port());
    EXPECT_EQ(answer(runtime_, http, Call{}), "error decoding response body");
  }
  {  // A chunk line that never ends.
    TlsTestServer server(service_pki().leaf, testing::usual_chain(), [](ServerConnection& c) {
      if (!c.read_request() ||
          !c.write("HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n5;ext=")) {
        return;
      }
      const std::string filler(4096, 'x');
      while (c.write(filler)) {
      }
    });
    SharedHttpClient& http = client_for(server.port(), 20s);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(answer(runtime_, http, Call{}), "error decoding response body");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);  // refused, not timed out
  }
  {  // A body that never ends: the time limit ends it.
    TlsTestServer server(service_pki().leaf, testing::usual_chain(), [](ServerConnection& c) {
      if (!c.read_request() || !c.write("HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n")) {
        return;
      }
      const std::string chunk = "400\r\n" + std::string(1024, 'e') + "\r\n";
      while (c.write(chunk)) {
        std::this_thread::sleep_for(1ms);
      }
    });
    SharedHttpClient& http = client_for(server.port(), 1s);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(answer(runtime_, http, Call{}), "error decoding response body");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  }
}

// Reads /held to its end with `ceiling`: its size, or the failure text.
runtime::Task<std::string> read_held(SharedHttpClient& cell, std::size_t ceiling) {
  auto client = cell.get_shared_http_client();
  if (!client) {
    co_return client.error().text;
  }
  auto url = url::parse("https://mail.quelt.invalid/held");
  HttpRequest request(HttpMethod::kGet, std::move(*url));
  auto response = co_await (*client)->send(std::move(request));
  if (!response) {
    co_return response.error().text;
  }
  auto body = co_await response->read_to_end(ceiling);
  co_return body ? std::to_string(body->size()) : body.error().text;
}

TEST_F(RequestBridgeTest, BodyBeyondWhatCanBeHeldIsABrokenBody) {
  auto server =
      serve([](auto&) { return testing::http_response(200, {}, std::string(4096, 'h')); });
  SharedHttpClient& http = client_for(server->port());
  EXPECT_EQ(testing::run(runtime_, read_held(http, 4096)), "4096");
  EXPECT_EQ(testing::run(runtime_, read_held(http, 4095)), "error decoding response body");
}

// Every call's reply text counts against one budget for as long as the reply is held; a body
// that would pass it, announced or not, fails like a broken body, and what it held is given
// back.
TEST_F(RequestBridgeTest, RepliesBeyondTheSharedBudgetFailLikeABrokenBody) {
  constexpr std::size_t kBudget = 64 * 1024;
  auto server = serve([](const ReceivedRequest& request) {
    const std::size_t size = std::stoul(request.target.substr(request.target.rfind('/') + 1));
    if (request.target.starts_with("/chunked/")) {
      return testing::http_response(200, {{"transfer-encoding", "chunked"}},
                                    fmt::format("{:x}\r\n{}\r\n0\r\n\r\n", size,
                                                std::string(size, 'c')));
    }
    return testing::http_response(200, {}, std::string(size, 'a'));
  });
  SharedHttpClient& http = client_for(server->port());
  ReplyBudget budget(kBudget);
  const auto call = [&](const std::string& path) {
    return reply_to(runtime_, http, at("https://mail.quelt.invalid" + path), budget);
  };
  // 3 bytes become 4 of base64: 48 KiB of body fill the budget exactly.
  const struct {
    const char* path;
    const char* expected;
  } cases[] = {
      {"/announced/49152", "ok"},
      {"/announced/49153", "error decoding response body"},
      {"/announced/1000000", "error decoding response body"},
      {"/chunked/1000", "ok"},
      {"/chunked/100000", "error decoding response body"},
  };
  for (const auto& c : cases) {
    auto reply = call(c.path);
    EXPECT_EQ(reply ? "ok" : reply.error().text, c.expected) << c.path;
    EXPECT_EQ(budget.held(), reply ? reply->body.size() : 0U) << c.path;
  }
  EXPECT_EQ(budget.held(), 0U);

  // A reply still held leaves the others only the rest of the budget.
  auto first = call("/announced/30000");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->body.size(), 40000U);
  auto second = call("/announced/30000");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text, "error decoding response body");
  first = fail("released");
  EXPECT_EQ(budget.held(), 0U);
  EXPECT_TRUE(call("/announced/30000"));
}

}  // namespace
}  // namespace quelt::net
