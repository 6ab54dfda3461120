#include "net/request_bridge.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "net/request_identity.hpp"
#include "net/service_host.hpp"
#include "url/url.hpp"
#include "util/base64.hpp"
#include "util/json_write.hpp"

namespace quelt::net {
namespace {

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

// One code point from UTF-8 (the text came through JSON, so it is well formed); 0xFFFD for a
// malformed sequence.
char32_t next_code_point(std::string_view text, std::size_t& i) {
  const auto lead = static_cast<unsigned char>(text[i++]);
  if (lead < 0x80) {
    return lead;
  }
  int extra = 0;
  char32_t value = 0;
  if ((lead & 0xE0U) == 0xC0U) {
    extra = 1;
    value = lead & 0x1FU;
  } else if ((lead & 0xF0U) == 0xE0U) {
    extra = 2;
    value = lead & 0x0FU;
  } else if ((lead & 0xF8U) == 0xF0U) {
    extra = 3;
    value = lead & 0x07U;
  } else {
    return 0xFFFD;
  }
  for (int k = 0; k < extra; ++k) {
    if (i >= text.size() || (static_cast<unsigned char>(text[i]) & 0xC0U) != 0x80U) {
      return 0xFFFD;
    }
    value = (value << 6U) | (static_cast<unsigned char>(text[i++]) & 0x3FU);
  }
  return value;
}

// The full Unicode upper case of `text` as far as it can matter here: characters whose upper
// case is ASCII are mapped (the ASCII letters, and the few others whose full mapping is pure
// ASCII: sharp s, dotless i, long s and the Latin ligatures ff to st). Any other non-ASCII
// character stays non-ASCII in upper case, so the text can match no method: nothing.
std::optional<std::string> ascii_upper_case(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const char32_t c = next_code_point(text, i);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c));
      continue;
    }
    switch (c) {
      case U'\u00DF':
        out += "SS";
        break;
      case U'\u0131':
        out += "I";
        break;
      case U'\u017F':
        out += "S";
        break;
      case U'\uFB00':
        out += "FF";
        break;
      case U'\uFB01':
        out += "FI";
        break;
      case U'\uFB02':
        out += "FL";
        break;
      case U'\uFB03':
        out += "FFI";
        break;
      case U'\uFB04':
        out += "FFL";
        break;
      case U'\uFB05':
      case U'\uFB06':
        out += "ST";
        break;
      default:
        return std::nullopt;
    }
  }
  return out;
}

bool is_reply_header_byte(unsigned char byte) {
  return byte == '\t' || (byte >= 0x20 && byte <= 0x7E);
}

bool has_line_break(std::string_view value) {
  return value.find_first_of("\r\n") != std::string_view::npos;
}

// The length of the padded base64 of n bytes.
constexpr std::size_t encoded_size(std::uint64_t n) {
  return static_cast<std::size_t>((n + 2) / 3 * 4);
}

// The base64 of a body whose length is not known, in pieces that are never moved or copied
// while the body arrives (a string grown by doubling holds up to half as much again while it
// moves). Pieces start small, for the many short replies, and double up to a fixed size. The
// room of every piece is taken from the call's share before it is made.
class PiecewiseText {
 public:
  static constexpr std::size_t kFirstPieceBytes = std::size_t{16} * 1024;
  static constexpr std::size_t kLargestPieceBytes = std::size_t{1} << 20;

  explicit PiecewiseText(ReplyShare& share) : share_(share) {}

  // False when the budget has no room for another piece.
  bool append(std::string_view text) {
    while (!text.empty()) {
      if (pieces_.empty() || pieces_.back().size() == pieces_.back().capacity()) {
        const std::size_t room =
            pieces_.empty() ? kFirstPieceBytes
                            : std::min(pieces_.back().capacity() * 2, kLargestPieceBytes);
        if (!share_.grow(room)) {
          return false;
        }
        held_ += room;
        pieces_.emplace_back().reserve(room);
      }
      std::string& last = pieces_.back();
      const std::size_t n = std::min(text.size(), last.capacity() - last.size());
      last.append(text.substr(0, n));
      text.remove_prefix(n);
      size_ += n;
    }
    return true;
  }

  // The whole text in one string of exactly its size. Each piece is released as soon as it
  // has been copied, so the joined text and the pieces left stay within what the share holds.
  std::string join() {
    std::string out;
    out.reserve(size_);
    for (std::string& piece : pieces_) {
      out.append(piece);
      std::string().swap(piece);
    }
    pieces_.clear();
    share_.shrink(held_ - out.size());
    held_ = out.size();
    return out;
  }

 private:
  ReplyShare& share_;
  std::vector<std::string> pieces_;
  std::size_t size_ = 0;
  std::size_t held_ = 0;
};

}  // namespace

bool is_allowed_request_header(std::string_view name) {
  const std::string lowered = lower_ascii(name);
  return std::find(ALLOWED_REQUEST_HEADERS.begin(), ALLOWED_REQUEST_HEADERS.end(), lowered) !=
         ALLOWED_REQUEST_HEADERS.end();
}

std::optional<HttpMethod> bridge_method(std::string_view method) {
  const auto upper = ascii_upper_case(method);
  if (!upper) {
    return std::nullopt;
  }
  static constexpr std::array<HttpMethod, 6> kMethods = {HttpMethod::kGet,   HttpMethod::kPut,
                                                         HttpMethod::kPost,  HttpMethod::kHead,
                                                         HttpMethod::kPatch, HttpMethod::kDelete};
  for (const HttpMethod candidate : kMethods) {
    if (*upper == http_method_name(candidate)) {
      return candidate;
    }
  }
  return std::nullopt;
}

std::map<std::string, std::string> collect_response_headers(
    const std::vector<HeaderLine>& headers) {
  std::map<std::string, std::string> out;
  for (const auto& [name, value] : headers) {
    std::string lowered = lower_ascii(name);
    if (lowered == "set-cookie" || lowered == "set-cookie2") {
      continue;
    }
    if (!std::all_of(value.begin(), value.end(),
                     [](char c) { return is_reply_header_byte(static_cast<unsigned char>(c)); })) {
      continue;
    }
    out.insert_or_assign(std::move(lowered), value);
  }
  return out;
}

std::string write_http_response_json(const DeviceHttpResponse& response) {
  std::string headers = "{";
  for (const auto& [name, value] : response.headers) {
    if (headers.size() > 1) {
      headers.push_back(',');
    }
    json::append_string(headers, name);
    headers.push_back(':');
    json::append_string(headers, value);
  }
  headers.push_back('}');
  // One allocation for the whole text: the body can be megabytes of base64.
  std::string out;
  out.reserve(response.body.size() + headers.size() + 48);
  out += "{\"status\":";
  json::append_number(out, static_cast<std::uint64_t>(response.status));
  out += ",\"body\":";
  json::append_string(out, response.body);
  out += ",\"headers\":";
  out += headers;
  out.push_back('}');
  return out;
}

std::string DeviceHttpResponse::to_json() const { return write_http_response_json(*this); }

bool ReplyBudget::take(std::size_t bytes) {
  std::size_t held = held_.load();
  do {
    if (bytes > limit_ || held > limit_ - bytes) {
      return false;
    }
  } while (!held_.compare_exchange_weak(held, held + bytes));
  return true;
}

void ReplyBudget::give_back(std::size_t bytes) { held_.fetch_sub(bytes); }

ReplyShare::ReplyShare(ReplyShare&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

ReplyShare& ReplyShare::operator=(ReplyShare&& other) noexcept {
  if (this != &other) {
    shrink(bytes_);
    budget_ = std::exchange(other.budget_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

ReplyShare::~ReplyShare() { shrink(bytes_); }

bool ReplyShare::grow(std::size_t bytes) {
  if (budget_ == nullptr || !budget_->take(bytes)) {
    return false;
  }
  bytes_ += bytes;
  return true;
}

void ReplyShare::shrink(std::size_t bytes) {
  bytes = std::min(bytes, bytes_);
  if (budget_ != nullptr && bytes > 0) {
    budget_->give_back(bytes);
  }
  bytes_ -= bytes;
}

runtime::Task<Result<DeviceHttpResponse>> device_http_request(
    runtime::Runtime& runtime, SharedHttpClient& http, ReplyBudget& budget, std::string url,
    std::string method, std::optional<std::string> body, std::optional<RequestHeaders> headers) {
  (void)runtime;  // no blocking work: everything here waits on the network in the task itself
  auto parsed = url::parse(url);
  if (!parsed) {
    co_return fail("invalid url: " + parsed.error().text);
  }
  if (lower_ascii(parsed->scheme()) != "https") {
    co_return fail("device_http_request requires https");
  }
  const std::string host = normalise_host(parsed->hostname());
  if (host.empty()) {
    co_return fail("url has no host");
  }
  if (host.ends_with(".onion")) {
    co_return fail("onion hosts not supported", ErrorKind::kRefused);
  }
  if (!is_service_host(host)) {
    co_return fail("host not in device_http_request allowlist", ErrorKind::kRefused);
  }
  if (body && body->size() > MAX_REQUEST_BODY_BYTES) {
    co_return fail(
        fmt::format("request body too large: {} bytes exceeds 100MB limit", body->size()));
  }
  auto client = http.get_shared_http_client();
  if (!client) {
    co_return fail(std::move(client.error()));
  }
  const auto verb = bridge_method(method);
  if (!verb) {
    co_return fail(fmt::format("unsupported method: {}", method));
  }

  HttpRequest request(*verb, std::move(*parsed));
  request.append_header("user-agent", kDesktopUserAgent);
  request.append_header("x-quelt-client", kClientKind);
  request.append_header("origin", kPageOrigin);
  request.append_header("referer", kPageReferer);
  if (headers) {
    if (headers->size() > MAX_REQUEST_HEADERS) {
      co_return fail(fmt::format("too many headers: {} exceeds limit of {}", headers->size(),
                                 MAX_REQUEST_HEADERS));
    }
    for (const auto& [name, value] : *headers) {
      if (!is_allowed_request_header(name)) {
        continue;  // dropped without a word; its value is never looked at
      }
      if (has_line_break(value)) {
        co_return fail("header value contains invalid characters");
      }
      request.append_header(name, value);
    }
  }
  if (body) {
    if (body->size() > LONG_UPLOAD_THRESHOLD_BYTES) {
      request.set_timeout(LONG_UPLOAD_TIMEOUT);
    }
    request.set_body(std::move(*body));
  }

  auto sent = co_await (*client)->send(std::move(request));
  if (!sent) {
    co_return fail(std::move(sent.error()));
  }
  DeviceHttpResponse reply;
  reply.status = sent->status();
  reply.headers = collect_response_headers(sent->headers());
  reply.share = ReplyShare(budget);
  // The body is encoded piece by piece as it arrives: the raw bytes are never held whole, and
  // the encoding overlaps the transfer.
  const auto length = sent->content_length();
  PiecewiseText pieces(reply.share);
  std::string encoded;  // the base64 of one arriving piece, before it is stored
  base64::StandardPaddedStreamEncoder encoder(length ? reply.body : encoded);
  if (length) {
    // Known: reserved whole and once, and taken from the budget before anything is read.
    if (*length > kMaxHeldResponseBytes || !reply.share.grow(encoded_size(*length))) {
      co_return fail(std::string(kBodyError));
    }
    reply.body.reserve(encoded_size(*length));
  }
  auto sink = [&](std::string_view piece) {
    encoder.append(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()));
    if (length) {
      return true;
    }
    const bool stored = pieces.append(encoded);
    encoded.clear();
    return stored;
  };
  auto read = co_await sent->read_each(std::move(sink), kMaxHeldResponseBytes);
  if (!read) {
    co_return fail(std::move(read.error()));
  }
  encoder.finish();
  if (!length) {
    if (!pieces.append(encoded)) {
      co_return fail(std::string(kBodyError));
    }
    reply.body = pieces.join();
  }
  co_return reply;
}

}  // namespace quelt::net
