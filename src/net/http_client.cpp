/*
 * Sends HTTP/1.1 requests over TLS connections that are kept for reuse, and lets the caller read
 * the response body in pieces or whole. A connection has one owner at a time: it moves from the
 * pool (or a fresh connect) to send(), then into the ResponseStream behind the HttpResponse, and
 * back to the pool once the body has been read to its end. Stream and parser work is spawned on
 * the connection's strand, while the pool has its own mutex. Any failure in the middle of a
 * message closes the connection, since its position in the byte stream is no longer known.
 */
#include "net/http_client.hpp"

#include <algorithm>
#include <map>
#include <mutex>

#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

namespace quelt::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using boost::system::error_code;

namespace detail {

// What a connection's read buffer may hold at most: the longest header plus room. Body bytes
// pass through it in pieces, so an endless chunk line or a flood cannot make it grow further.
constexpr std::size_t kReadBufferLimit = 512 * 1024;

// One TLS connection with its read buffer; bound to the connection's strand.
struct Connection {
  std::shared_ptr<TlsConnection> tls;
  beast::flat_buffer buffer{kReadBufferLimit};
  // Lower-case host and port, as built in send(); put() files the connection under it.
  std::string key;
  std::chrono::steady_clock::time_point idle_since;
};

}  // namespace detail

namespace {

using Parser = http::response_parser<http::buffer_body>;
using RequestMessage = http::request<http::string_body>;

// Beast's own limits are meant for servers: no body limit here (callers decide), and room for
// the long security headers services send, while an endless header still ends.
constexpr std::uint32_t kHeaderLimit = 256 * 1024;
// Size of one body piece, and the smallest step by which read_to_end grows its buffer.
constexpr std::size_t kChunkBytes = 64 * 1024;

bool is_token_char(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
    return true;
  }
  // The view over the literal leaves out its terminating NUL, so a NUL character is not taken for
  // a token character.
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_valid_header_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return is_token_char(static_cast<unsigned char>(c));
  });
}

// Refuses control characters other than tab, CR and LF among them, so a value cannot end its
// header line early. Bytes from 0x80 up pass, which lets UTF-8 through.
bool is_valid_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7F;
  });
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

http::verb verb_of(HttpMethod method) {
  switch (method) {
    case HttpMethod::kGet:
      return http::verb::get;
    case HttpMethod::kPut:
      return http::verb::put;
    case HttpMethod::kPost:
      return http::verb::post;
    case HttpMethod::kHead:
      return http::verb::head;
    case HttpMethod::kPatch:
      return http::verb::patch;
    case HttpMethod::kDelete:
      return http::verb::delete_;
  }
  return http::verb::get;
}

// Compares exactly, so `name` must be lower case; append_header stores names that way.
bool has_header(const std::vector<HeaderLine>& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [name](const HeaderLine& line) { return line.first == name; });
}

Error body_error() { return Error{ErrorKind::kUnavailable, std::string(kBodyError)}; }

// A Beast parser handles a single message, so each response head, interim ones included, needs a
// new one.
std::unique_ptr<Parser> new_parser(bool head) {
  auto parser = std::make_unique<Parser>();
  parser->header_limit(kHeaderLimit);
  parser->body_limit(boost::none);
  if (head) {
    parser->skip(true);  // a HEAD response announces a body it does not send
  }
  return parser;
}

struct ExchangeOutcome {
  std::unique_ptr<Parser> parser;  // set when the final head arrived
  bool response_started = false;   // some byte of a response arrived
};

}  // namespace

// Parked connections by host and port. It is held by shared_ptr in the client and in each
// ResponseStream, so a response that outlives its client can still hand its connection back.
struct HttpClient::Pool {
  std::chrono::milliseconds idle_timeout{};
  std::size_t max_per_host = 0;
  mutable std::mutex mutex;
  // Within a host the oldest is at the front and the newest at the back: put() appends, take()
  // pops from the back.
  std::map<std::string, std::vector<std::unique_ptr<detail::Connection>>, std::less<>> idle;

  // The most recently parked connection that has not idled too long, or nothing.
  std::unique_ptr<detail::Connection> take(const std::string& key) {
    std::vector<std::unique_ptr<detail::Connection>> expired;
    std::unique_ptr<detail::Connection> found;
    {
      std::lock_guard<std::mutex> hold(mutex);
      auto entry = idle.find(key);
      if (entry == idle.end()) {
        return nullptr;
      }
      const auto now = std::chrono::steady_clock::now();
      auto& parked = entry->second;
      // Works from newest to oldest. With a 30 s timeout and connections idle for 50, 40 and 10 s,
      // the 10 s one is returned and the others stay parked; if the newest has expired, the older
      // ones have too, and the loop empties the list.
      while (!parked.empty()) {
        auto candidate = std::move(parked.back());
        parked.pop_back();
        if (now - candidate->idle_since < idle_timeout) {
          found = std::move(candidate);
          break;
        }
        expired.push_back(std::move(candidate));
      }
      if (parked.empty()) {
        idle.erase(entry);
      }
    }
    return found;  // the expired ones close here, outside the lock
  }

  void put(std::unique_ptr<detail::Connection> connection) {
    // Declared before the lock so that it is destroyed after the lock is released: closing the
    // evicted connection then does not hold up other threads.
    std::unique_ptr<detail::Connection> dropped;
    connection->idle_since = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> hold(mutex);
    auto& parked = idle[connection->key];
    // At the limit the oldest connection makes way, as it is the closest to timing out.
    if (parked.size() >= max_per_host && !parked.empty()) {
      dropped = std::move(parked.front());
      parked.erase(parked.begin());
    }
    parked.push_back(std::move(connection));
  }

  // Counts what is parked, including connections past their timeout that no take() has yet
  // removed.
  std::size_t count() const {
    std::lock_guard<std::mutex> hold(mutex);
    std::size_t total = 0;
    for (const auto& [key, parked] : idle) {
      total += parked.size();
    }
    return total;
  }
};

// The state of a response whose body is still to be read.
struct ResponseStream {
  std::shared_ptr<HttpClient::Pool> pool;
  // Null once finish() or abandon() has run, so readers check the two flags and this pointer
  // before using it.
  std::unique_ptr<detail::Connection> connection;
  std::unique_ptr<Parser> parser;
  std::uint16_t status = 0;
  std::vector<HeaderLine> headers;
  std::optional<std::uint64_t> content_length;
  // Body bytes still to come when the length was announced: such a body is read straight
  // from the stream into the caller's buffer, past the parser.
  std::optional<std::uint64_t> raw_remaining;
  bool finished = false;
  bool failed = false;

  // Without raw_remaining this dereferences the parser, which finish() and abandon() reset; ask
  // only while the stream is still open.
  bool body_done() const { return raw_remaining ? *raw_remaining == 0 : parser->is_done(); }

  // On the connection's strand, once the message is complete: disarm the deadline and park
  // the connection when the server lets it be reused and nothing follows the message.
  void finish() {
    finished = true;
    if (!connection) {
      return;
    }
    connection->tls->disarm_deadline();
    // Has to be read before the parser is reset. keep_alive() is also false for a body that ends
    // when the server closes. Bytes left in the buffer would be taken for the start of the next
    // response, so they rule out reuse as well.
    const bool reusable = parser && parser->keep_alive() && connection->buffer.size() == 0;
    parser.reset();
    if (reusable && pool) {
      pool->put(std::move(connection));
    } else {
      connection.reset();
    }
  }

  // Drops the connection instead of parking it, because unread body bytes may still be on the way.
  // Later reads see `failed` and report the body error.
  void abandon() {
    failed = true;
    parser.reset();
    connection.reset();
  }
};

namespace {

// Writes the request and reads up to the final response head, on the connection's strand.
runtime::Task<ExchangeOutcome> exchange_on_strand(detail::Connection& connection,
                                                  const RequestMessage& message, bool head,
                                                  Deadline deadline) {
  ExchangeOutcome outcome;
  // Stays armed after the head has arrived, so it spans the body reads too; finish() disarms it
  // before the connection is parked.
  TlsConnection::arm_deadline(connection.tls, deadline);
  TlsStream& stream = connection.tls->stream();
  error_code error;
  // Errors land in `error` instead of being thrown, so each await below is followed by a check.
  auto token = asio::redirect_error(asio::use_awaitable, error);
  co_await http::async_write(stream, message, token);
  if (error) {
    co_return outcome;
  }
  for (;;) {
    auto parser = new_parser(head);
    co_await http::async_read_header(stream, connection.buffer, *parser, token);
    // Recorded before the error check, because send() repeats a request only when nothing of a
    // response was seen. Bytes in the buffer count even if the parser has not accepted them.
    outcome.response_started =
        outcome.response_started || parser->got_some() || connection.buffer.size() > 0;
    if (error) {
      co_return outcome;
    }
    const unsigned status = parser->get().result_int();
    if (status >= 100 && status < 200) {
      if (status == 101) {
        // Returned without a parser but with response_started set, so send() reports an error and
        // does not retry.
        co_return outcome;  // nobody asked to switch protocols
      }
      continue;  // an interim response: the final one follows
    }
    outcome.parser = std::move(parser);
    co_return outcome;
  }
}

// Moves up to `size` body bytes that arrived with the head (still in the read buffer) to `to`.
std::size_t take_buffered(ResponseStream& stream, char* to, std::size_t size) {
  // Returns 0 when the buffer is empty, which tells the caller to read from the stream. If 100
  // bytes are wanted and 30 are buffered, it moves 30; anything beyond `size` stays put, where
  // finish() will notice it.
  auto& buffer = stream.connection->buffer;
  const std::size_t taken = std::min(size, buffer.size());
  asio::buffer_copy(asio::buffer(to, taken), buffer.data());
  buffer.consume(taken);
  return taken;
}

// Reads the next piece of the body into `chunk`, on the connection's strand.
runtime::Task<Result<bool>> read_chunk_on_strand(std::shared_ptr<ResponseStream> stream,
                                                 std::string* chunk) {
  error_code error;
  auto token = asio::redirect_error(asio::use_awaitable, error);
  TlsStream& tls = stream->connection->tls->stream();
  for (;;) {
    // Covers a body that is already complete on entry, so no read waits for bytes that will not
    // come.
    if (stream->body_done()) {
      stream->finish();
      chunk->clear();
      co_return false;
    }
    chunk->resize(kChunkBytes);
    std::size_t got = 0;
    if (stream->raw_remaining) {
      // Capped at what remains, so a read cannot run into a following message. With 100000 bytes
      // left the cap is 65536, and after a full piece it is 34464.
      const auto want =
          static_cast<std::size_t>(std::min<std::uint64_t>(*stream->raw_remaining, kChunkBytes));
      got = take_buffered(*stream, chunk->data(), want);
      if (got == 0) {
        got = co_await tls.async_read_some(asio::buffer(chunk->data(), want), token);
      }
      *stream->raw_remaining -= got;
    } else {
      auto& body = stream->parser->get().body();
      body.data = chunk->data();
      body.size = chunk->size();
      // read_some: hand on what has arrived instead of waiting for a full buffer.
      co_await http::async_read_some(tls, stream->connection->buffer, *stream->parser, token);
      // buffer_body reports a full output buffer as need_buffer. That only means the piece is
      // complete, so it is not a failure.
      if (error == http::error::need_buffer) {
        error = {};
      }
      // The parser lowers body.size to the space still free, so the difference is what it wrote.
      got = kChunkBytes - body.size;
    }
    if (error) {
      stream->abandon();
      co_return fail(body_error());
    }
    chunk->resize(got);
    // Finishing along with the last piece parks the connection without needing another call. The
    // result is false if this step yielded no bytes, as when just the closing chunk marker
    // arrived; otherwise the next call returns false through `finished`.
    if (stream->body_done()) {
      stream->finish();
      co_return !chunk->empty();
    }
    // A step can consume framing alone, such as a chunk's size line. Empty pieces are not handed
    // out; the loop reads again.
    if (!chunk->empty()) {
      co_return true;
    }
  }
}

// Reads the rest of the body into one text, on the connection's strand.
runtime::Task<Result<std::string>> read_to_end_on_strand(std::shared_ptr<ResponseStream> stream,
                                                         std::size_t max_bytes) {
  std::string out;
  error_code error;
  auto token = asio::redirect_error(asio::use_awaitable, error);
  TlsStream& tls = stream->connection->tls->stream();
  if (stream->raw_remaining) {
    // The length is known: one buffer of that size, filled straight from the stream.
    if (*stream->raw_remaining > max_bytes) {
      // An announced length over the ceiling is refused before any memory is set aside for it.
      stream->abandon();
      co_return fail(body_error());
    }
    const auto size = static_cast<std::size_t>(*stream->raw_remaining);
    out.resize(size);
    const std::size_t buffered = take_buffered(*stream, out.data(), size);
    if (buffered < size) {
      // async_read completes when the whole range is filled or an error occurs, so a connection
      // closed early gives an error and not a short text.
      co_await asio::async_read(tls, asio::buffer(out.data() + buffered, size - buffered), token);
    }
    if (error) {
      stream->abandon();
      co_return fail(body_error());
    }
    *stream->raw_remaining = 0;
    stream->finish();
    co_return out;
  }
  while (!stream->parser->is_done()) {
    const std::size_t held = out.size();
    // Grow geometrically, but never ask for more than one byte beyond the ceiling.
    std::size_t room = std::max(kChunkBytes, held);
    // The subtraction cannot wrap, as a text longer than max_bytes has already been refused below.
    // The extra byte is what reveals an overrun: with a ceiling of 100000 and 65536 held, room
    // becomes 34465, and filling it gives 100001, which fails the check.
    if (max_bytes - held < room) {
      room = max_bytes - held + 1;
    }
    out.resize(held + room);
    auto& body = stream->parser->get().body();
    body.data = out.data() + held;
    body.size = room;
    co_await http::async_read(tls, stream->connection->buffer, *stream->parser, token);
    if (error == http::error::need_buffer) {
      error = {};
    }
    // Cuts off the unused tail so that out.size() is again the number of body bytes held.
    out.resize(held + room - body.size);
    if (error || out.size() > max_bytes) {
      stream->abandon();
      co_return fail(body_error());
    }
  }
  stream->finish();
  co_return out;
}

// Hands the rest of the body to `sink` piece by piece, on the connection's strand.
runtime::Task<Status> read_each_on_strand(std::shared_ptr<ResponseStream> stream,
                                          HttpResponse::BodySink* sink, std::size_t max_bytes) {
  error_code error;
  auto token = asio::redirect_error(asio::use_awaitable, error);
  TlsStream& tls = stream->connection->tls->stream();
  // One buffer serves all pieces, so the view given to the sink is valid only during that call.
  std::string piece(kChunkBytes, '\0');
  if (stream->raw_remaining) {
    // The length is known: straight from the stream, past the parser.
    if (*stream->raw_remaining > max_bytes) {
      stream->abandon();
      co_return fail(body_error());
    }
    while (*stream->raw_remaining > 0) {
      const auto want =
          static_cast<std::size_t>(std::min<std::uint64_t>(*stream->raw_remaining, kChunkBytes));
      std::size_t got = take_buffered(*stream, piece.data(), want);
      if (got == 0) {
        got = co_await tls.async_read_some(asio::buffer(piece.data(), want), token);
        if (error) {
          stream->abandon();
          co_return fail(body_error());
        }
      }
      *stream->raw_remaining -= got;
      // A sink that returns false ends the read. The rest of the body is still unread, so the
      // connection is closed and the caller gets the same error as for a failed read.
      if (!(*sink)(std::string_view(piece.data(), got))) {
        stream->abandon();
        co_return fail(body_error());
      }
    }
    stream->finish();
    co_return Status{};
  }
  std::size_t total = 0;
  while (!stream->parser->is_done()) {
    auto& body = stream->parser->get().body();
    body.data = piece.data();
    body.size = piece.size();
    co_await http::async_read_some(tls, stream->connection->buffer, *stream->parser, token);
    if (error == http::error::need_buffer) {
      error = {};
    }
    const std::size_t got = piece.size() - body.size;
    total += got;
    // Checked before the sink runs, so the sink is not given bytes beyond max_bytes.
    if (error || total > max_bytes) {
      stream->abandon();
      co_return fail(body_error());
    }
    if (got > 0 && !(*sink)(std::string_view(piece.data(), got))) {
      stream->abandon();
      co_return fail(body_error());
    }
  }
  stream->finish();
  co_return Status{};
}

}  // namespace

std::string_view http_method_name(HttpMethod method) {
  switch (method) {
    case HttpMethod::kGet:
      return "GET";
    case HttpMethod::kPut:
      return "PUT";
    case HttpMethod::kPost:
      return "POST";
    case HttpMethod::kHead:
      return "HEAD";
    case HttpMethod::kPatch:
      return "PATCH";
    case HttpMethod::kDelete:
      return "DELETE";
  }
  return "GET";
}

HttpRequest::HttpRequest(HttpMethod method, url::Url url) : method_(method), url_(std::move(url)) {}

// Names are lowered here so that has_header can compare exactly. Validity is not checked until
// send(), which refuses the whole request.
void HttpRequest::append_header(std::string_view name, std::string_view value) {
  headers_.emplace_back(lower_ascii(name), std::string(value));
}

HttpResponse::HttpResponse() = default;
HttpResponse::HttpResponse(std::shared_ptr<ResponseStream> stream) : stream_(std::move(stream)) {}
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&&) noexcept = default;
HttpResponse::~HttpResponse() = default;

// A default-constructed or moved-from response has no stream; it reports status 0 and reads as an
// empty, finished body.
std::uint16_t HttpResponse::status() const { return stream_ ? stream_->status : 0; }

const std::vector<HeaderLine>& HttpResponse::headers() const {
  static const std::vector<HeaderLine> kNone;
  return stream_ ? stream_->headers : kNone;
}

std::optional<std::uint64_t> HttpResponse::content_length() const {
  return stream_ ? stream_->content_length : std::nullopt;
}

runtime::Task<Result<bool>> HttpResponse::next_chunk(std::string& chunk) {
  // The local copy keeps the stream alive across the suspension, even if this HttpResponse is
  // moved from or destroyed meanwhile.
  auto stream = stream_;
  // `finished` is tested before the connection, since finish() also leaves the connection null and
  // that must read as the end, not as an error.
  if (!stream || stream->finished) {
    chunk.clear();
    co_return false;
  }
  if (stream->failed || !stream->connection) {
    co_return fail(body_error());
  }
  auto strand = stream->connection->tls->get_executor();
  auto work = read_chunk_on_strand(stream, &chunk);
  // The caller's string is written from the strand through a pointer, so it must stay in place and
  // untouched until this await completes.
  co_return co_await asio::co_spawn(strand, std::move(work), asio::use_awaitable);
}

runtime::Task<Result<std::string>> HttpResponse::read_to_end(std::size_t max_bytes) {
  auto stream = stream_;
  if (!stream || stream->finished) {
    co_return std::string();
  }
  if (stream->failed || !stream->connection) {
    co_return fail(body_error());
  }
  auto strand = stream->connection->tls->get_executor();
  auto work = read_to_end_on_strand(stream, max_bytes);
  co_return co_await asio::co_spawn(strand, std::move(work), asio::use_awaitable);
}

runtime::Task<Status> HttpResponse::read_each(BodySink sink, std::size_t max_bytes) {
  auto stream = stream_;
  if (!stream || stream->finished) {
    co_return Status{};
  }
  if (stream->failed || !stream->connection) {
    co_return fail(body_error());
  }
  auto strand = stream->connection->tls->get_executor();
  // `sink` lives in this coroutine's frame, which stays suspended until the spawned work is done,
  // so the pointer remains valid. The sink is called on the connection's strand.
  auto work = read_each_on_strand(stream, &sink, max_bytes);
  co_return co_await asio::co_spawn(strand, std::move(work), asio::use_awaitable);
}

HttpClient::HttpClient(asio::any_io_executor executor, std::shared_ptr<const TlsConfig> tls,
                       HttpClientSettings settings)
    : executor_(std::move(executor)),
      connector_(std::move(tls), settings.connect_override),
      settings_(std::move(settings)),
      pool_(std::make_shared<Pool>()) {
  pool_->idle_timeout = settings_.pool_idle_timeout;
  // A setting of 0 is raised to 1, so one connection per host can still be parked.
  pool_->max_per_host = std::max<std::size_t>(settings_.max_idle_per_host, 1);
}

HttpClient::~HttpClient() = default;

Result<std::shared_ptr<HttpClient>> HttpClient::build(asio::any_io_executor executor,
                                                      std::shared_ptr<const TlsConfig> tls,
                                                      HttpClientSettings settings) {
  if (!tls || !executor) {
    return fail(std::string(kBuilderError), ErrorKind::kInternal);
  }
  // send() calls shared_from_this(), which requires the client to be owned by a shared_ptr.
  return std::shared_ptr<HttpClient>(
      new HttpClient(std::move(executor), std::move(tls), std::move(settings)));
}

std::size_t HttpClient::idle_connections() const { return pool_->count(); }

runtime::Task<Result<HttpResponse>> HttpClient::send(HttpRequest request) {
  auto self = shared_from_this();  // the client outlives every request it runs
  // Refers into `request`, which is a parameter held in the coroutine frame, so it stays valid
  // across the awaits below.
  const url::Url& url = request.url();
  auto send_error = [&url] {
    return fail("error sending request for url (" + url.href() + ")", ErrorKind::kUnavailable);
  };

  // Everything that makes a request unsendable is found before any connection is made.
  const auto port = url.port_or_default();
  if (url.scheme() != "https" || url.hostname().empty() || !port) {
    co_return fail(std::string(kBuilderError), ErrorKind::kInvalidInput);
  }
  for (const auto& [name, value] : request.headers()) {
    if (!is_valid_header_name(name) || !is_valid_header_value(value)) {
      co_return fail(std::string(kBuilderError), ErrorKind::kInvalidInput);
    }
  }

  // Path and query only: path /a with query b=1 gives /a?b=1.
  std::string target = url.pathname();
  if (url.query()) {
    target += "?" + *url.query();
  }
  RequestMessage message(verb_of(request.method()), target, 11);
  if (!has_header(request.headers(), "host")) {
    message.insert("host", url.host());
  }
  for (const auto& [name, value] : request.headers()) {
    // insert() adds a line where set() would replace one, so repeated headers from the caller are
    // all sent.
    message.insert(name, value);
  }
  if (!has_header(request.headers(), "accept")) {
    message.insert("accept", "*/*");
  }
  const HttpMethod method = request.method();
  const bool sends_length = request.body().has_value() || method == HttpMethod::kPost ||
                            method == HttpMethod::kPut || method == HttpMethod::kPatch;
  // A POST, PUT or PATCH without a body announces length 0. The size has to be taken here, before
  // take_body() moves the body out of the request.
  if (sends_length && !has_header(request.headers(), "content-length")) {
    message.insert("content-length",
                   std::to_string(request.body() ? request.body()->size() : std::size_t{0}));
  }
  if (auto body = request.take_body()) {
    message.body() = std::move(*body);
  }
  const bool head = method == HttpMethod::kHead;

  const auto limit = request.timeout().value_or(settings_.timeout);
  // One point in time for the whole request: connecting, a second attempt and reading the body
  // share it, so a retry does not extend the limit.
  const Deadline deadline = std::chrono::steady_clock::now() + limit;
  const std::string host = url.hostname();
  const std::string key = lower_ascii(host) + ":" + std::to_string(*port);

  auto connection = pool_->take(key);
  bool reused = connection != nullptr;
  bool retried = false;
  // Runs at most twice. The second round starts without a connection and therefore opens a fresh
  // one, which clears `reused` and rules out a third.
  for (;;) {
    if (!connection) {
      auto opened = co_await connector_.connect(executor_, host, *port, deadline);
      if (!opened) {
        co_return send_error();
      }
      connection = std::make_unique<detail::Connection>();
      connection->tls = std::move(*opened);
      connection->key = key;
      reused = false;
    }
    auto strand = connection->tls->get_executor();
    auto work = exchange_on_strand(*connection, message, head, deadline);
    ExchangeOutcome outcome = co_await asio::co_spawn(strand, std::move(work), asio::use_awaitable);
    // Any final head counts as success, 4xx and 5xx included; judging the status is up to the
    // caller.
    if (outcome.parser) {
      auto stream = std::make_shared<ResponseStream>();
      stream->pool = pool_;
      stream->status = static_cast<std::uint16_t>(outcome.parser->get().result_int());
      for (const auto& field : outcome.parser->get()) {
        stream->headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      }
      if (!head && !outcome.parser->chunked()) {
        if (auto length = outcome.parser->content_length()) {
          stream->content_length = *length;
          // A 304 may announce a length yet carry no body. The parser is then already done, and
          // counting down from that length would wait for bytes that never arrive.
          if (!outcome.parser->is_done()) {
            stream->raw_remaining = *length;
          }
        }
      }
      stream->parser = std::move(outcome.parser);
      stream->connection = std::move(connection);
      if (stream->body_done()) {
        // Nothing to read (HEAD, 204, 304, an empty body): park the connection on its strand.
        auto finish_strand = stream->connection->tls->get_executor();
        // The stream is a parameter, not a capture: parameters are copied into the coroutine
        // frame, while captures stay in the lambda object.
        auto finish = [](std::shared_ptr<ResponseStream> done) -> runtime::Task<void> {
          done->finish();
          co_return;
        };
        auto finishing = finish(stream);
        co_await asio::co_spawn(finish_strand, std::move(finishing), asio::use_awaitable);
      }
      co_return HttpResponse(std::move(stream));
    }
    // A parked connection the server had already closed: once, on a fresh connection, as long
    // as nothing of a response came back.
    connection.reset();
    if (reused && !outcome.response_started && !retried) {
      retried = true;
      continue;
    }
    co_return send_error();
  }
}

}  // namespace quelt::net
