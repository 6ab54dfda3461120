#pragma once
// The HTTP/1.1 client over pinned TLS (Beast over Asio with OpenSSL): a plain, stateless
// transport. No proxy (nothing reads the proxy variables or settings), no cookie store, no
// redirects (a 3xx reaches the caller as received), no content decoding, no client-side limit
// on the response body, and one time limit over each request as a whole: from the start of
// the connection until the body has been read to its end.
//
// Connections are pooled per host and port: an idle connection is reused by the next request
// of any caller; a pooled connection that turns out dead before any byte of the response
// arrived is replaced once by a fresh connection and the request sent again.
//
// Failure texts: "builder error" (a request that cannot be sent as built: a header name that is
// no token, a header value with a control byte other than tab, a scheme other than https),
// "error sending request for url (<url>)" (no response head: resolution, connection, TLS or
// pin refusal, time limit) and "error decoding response body" (the body cannot be read to its
// end, the time limit included).
//
// Threads: every member may be called from any thread; requests run on the executor given at
// construction, each connection on a strand of its own. HttpResponse is used by one task at a
// time.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "net/tls_config.hpp"
#include "net/tls_connector.hpp"
#include "runtime/runtime.hpp"
#include "url/url.hpp"
#include "util/result.hpp"

namespace quelt::net {

inline constexpr std::string_view kBuilderError = "builder error";
inline constexpr std::string_view kBodyError = "error decoding response body";

enum class HttpMethod : std::uint8_t { kGet, kPut, kPost, kHead, kPatch, kDelete };

std::string_view http_method_name(HttpMethod method);

// One header line; names are kept in lower case.
using HeaderLine = std::pair<std::string, std::string>;

class HttpRequest {
 public:
  HttpRequest(HttpMethod method, url::Url url);

  // Adds a header line. The name is stored in lower case; a second line with the same name
  // adds a value and never replaces one. Names and values are checked when the request is sent.
  void append_header(std::string_view name, std::string_view value);
  // This request's time limit, in place of the client's.
  void set_timeout(std::chrono::milliseconds limit) { timeout_ = limit; }
  // The body as given; no content type is added for it.
  void set_body(std::string body) { body_ = std::move(body); }

  HttpMethod method() const { return method_; }
  const url::Url& url() const { return url_; }
  const std::vector<HeaderLine>& headers() const { return headers_; }
  const std::optional<std::string>& body() const { return body_; }
  // Hands the body over (sending moves it instead of copying up to 100 MiB).
  std::optional<std::string> take_body() { return std::exchange(body_, std::nullopt); }
  std::optional<std::chrono::milliseconds> timeout() const { return timeout_; }

 private:
  HttpMethod method_;
  url::Url url_;
  std::vector<HeaderLine> headers_;
  std::optional<std::string> body_;
  std::optional<std::chrono::milliseconds> timeout_;
};

class HttpClient;
struct ResponseStream;

// A response whose head has arrived. It owns the connection until the body has been read to
// its end (the connection then goes back to the pool when it can be reused); dropping it
// earlier closes the connection.
class HttpResponse {
 public:
  HttpResponse();
  HttpResponse(HttpResponse&&) noexcept;
  HttpResponse& operator=(HttpResponse&&) noexcept;
  HttpResponse(const HttpResponse&) = delete;
  HttpResponse& operator=(const HttpResponse&) = delete;
  ~HttpResponse();

  std::uint16_t status() const;
  // The header lines in the order received, names as the server wrote them.
  const std::vector<HeaderLine>& headers() const;
  // The body's exact length when the response announces one (Content-Length, not chunked).
  std::optional<std::uint64_t> content_length() const;

  // The next piece of the body as it arrives, in `chunk` (replaced); false at the end of the
  // body (then `chunk` is empty). Failure: "error decoding response body". Returns at once as
  // an awaitable; the task resumes on its own executor.
  runtime::Task<Result<bool>> next_chunk(std::string& chunk);

  // The rest of the body in one text. More than `max_bytes` in all fails like a broken body.
  runtime::Task<Result<std::string>> read_to_end(
      std::size_t max_bytes = std::numeric_limits<std::size_t>::max());

  // The rest of the body handed to `sink` piece by piece as it arrives, so that the caller can
  // work on it while the rest is on its way. The pieces are views of a buffer reused for the
  // next one; `sink` runs on the connection's strand, one call at a time, and must not throw.
  // Fails like read_to_end (an announced length above `max_bytes` before anything is read),
  // and the same way when `sink` answers false (it will take no more).
  // Returns at once as an awaitable; the task resumes on its own executor.
  using BodySink = std::function<bool(std::string_view piece)>;
  runtime::Task<Status> read_each(BodySink sink, std::size_t max_bytes);

 private:
  friend class HttpClient;
  explicit HttpResponse(std::shared_ptr<ResponseStream> stream);
  std::shared_ptr<ResponseStream> stream_;
};

struct HttpClientSettings {
  // The time limit of every request that sets none of its own.
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
  // Idle pooled connections older than this are closed instead of reused.
  std::chrono::milliseconds pool_idle_timeout{std::chrono::seconds(90)};
  std::size_t max_idle_per_host = 32;
  ConnectOverride connect_override;
};

class HttpClient : public std::enable_shared_from_this<HttpClient> {
 public:
  // Never fails with these inputs today; the Result keeps the failure text ("builder error")
  // in one place should construction ever be able to fail.
  static Result<std::shared_ptr<HttpClient>> build(boost::asio::any_io_executor executor,
                                                   std::shared_ptr<const TlsConfig> tls,
                                                   HttpClientSettings settings);

  // Sends the request and waits for the response head (1xx interim responses are skipped; a
  // HEAD response is complete without a body). Adds "accept: */*" when the request carries no
  // accept header; adds no user agent. Returns at once as an awaitable; the task resumes on
  // its own executor.
  runtime::Task<Result<HttpResponse>> send(HttpRequest request);

  // Idle connections held for reuse (for tests of the pool).
  std::size_t idle_connections() const;

  struct Pool;
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

 private:
  HttpClient(boost::asio::any_io_executor executor, std::shared_ptr<const TlsConfig> tls,
             HttpClientSettings settings);

  boost::asio::any_io_executor executor_;
  TlsConnector connector_;
  HttpClientSettings settings_;
  std::shared_ptr<Pool> pool_;
};

}  // namespace quelt::net
