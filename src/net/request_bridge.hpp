#pragma once
// The HTTPS request bridge: the page's API requests to the service, sent through the shared
// pinned client instead of the web view's own network stack.
//
// The bridge confines the page to https URLs on the service's own hosts (onion hosts refused
// outright), six methods, a bounded body and at most 32 caller headers of which only the
// allow-listed ones are sent. Every request carries the fixed desktop identity
// (request_identity.hpp), which the page can neither replace nor double. Cookies pass in
// neither direction. The bridge keeps nothing between calls, retries nothing and logs nothing.
//
// Threads: device_http_request is a task on the runtime's workers; any number may run at once.

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_client.hpp"
#include "net/shared_http_client.hpp"
#include "runtime/runtime.hpp"
#include "util/result.hpp"

namespace quelt::net {

// 100 MiB, counted in UTF-8 bytes; a body of exactly this size passes.
inline constexpr std::size_t MAX_REQUEST_BODY_BYTES = 104'857'600;
inline constexpr std::size_t MAX_REQUEST_HEADERS = 32;
inline constexpr std::size_t LONG_UPLOAD_THRESHOLD_BYTES = 1'048'576;
inline constexpr std::chrono::seconds LONG_UPLOAD_TIMEOUT{900};

inline constexpr std::array<std::string_view, 6> ALLOWED_REQUEST_HEADERS = {
    "content-type",    "authorization",       "x-csrf-token",
    "x-folder-unlock", "x-quelt-vault-level", "x-quelt-device-id"};

// The bridge sets no limit of its own on responses; this is only the most it will hold in
// memory for one call. A larger body fails like one that cannot be read: "error decoding
// response body".
inline constexpr std::size_t kMaxHeldResponseBytes = std::size_t{512} * 1024 * 1024;
// The most reply text (the bodies' base64) that all calls hold at once: one reply of the
// largest size fits. A call whose reply would pass it fails like a broken body.
inline constexpr std::size_t kReplyBudgetBytes = std::size_t{768} * 1024 * 1024;

using RequestHeaders = std::map<std::string, std::string, std::less<>>;

// Bytes of reply text held by the bridge's calls together. Any thread.
class ReplyBudget {
 public:
  explicit ReplyBudget(std::size_t limit) : limit_(limit) {}
  ReplyBudget(const ReplyBudget&) = delete;
  ReplyBudget& operator=(const ReplyBudget&) = delete;

  // Adds `bytes` to what is held; false, and nothing added, when that would pass the limit.
  bool take(std::size_t bytes);
  void give_back(std::size_t bytes);
  std::size_t held() const { return held_.load(); }

 private:
  std::size_t limit_;
  std::atomic<std::size_t> held_{0};
};

// What one call holds of a budget; given back when the share goes. Move-only.
class ReplyShare {
 public:
  ReplyShare() = default;
  explicit ReplyShare(ReplyBudget& budget) : budget_(&budget) {}
  ReplyShare(ReplyShare&& other) noexcept;
  ReplyShare& operator=(ReplyShare&& other) noexcept;
  ~ReplyShare();

  // Holds `bytes` more; false when the budget has no room for them.
  bool grow(std::size_t bytes);
  // Holds `bytes` fewer (at most what it holds).
  void shrink(std::size_t bytes);

 private:
  ReplyBudget* budget_ = nullptr;
  std::size_t bytes_ = 0;
};

struct DeviceHttpResponse {
  std::uint16_t status = 0;
  std::string body;                            // standard base64 with padding
  std::map<std::string, std::string> headers;  // lower-case name to value
  // The body's bytes, counted against the budget until the reply has been written and sent.
  ReplyShare share;

  // The reply's JSON text (write_http_response_json).
  std::string to_json() const;
};

// Whether `name`, its ASCII letters lowered, is exactly one entry of ALLOWED_REQUEST_HEADERS.
bool is_allowed_request_header(std::string_view name);

// The method after full Unicode upper-casing, when it is one of the six the bridge sends.
std::optional<HttpMethod> bridge_method(std::string_view method);

// The reply's headers: names lowered; set-cookie and set-cookie2 left out; a value with a byte
// outside tab and 0x20..0x7E left out; a later value replaces an earlier one.
std::map<std::string, std::string> collect_response_headers(const std::vector<HeaderLine>& headers);

// {"status":...,"body":"...","headers":{...}} without white space.
std::string write_http_response_json(const DeviceHttpResponse& response);

// The command body. Failures, in the order they are tested: "invalid url: {}", "device_http_
// request requires https", "url has no host", "onion hosts not supported", "host not in
// device_http_request allowlist", "request body too large: {} bytes exceeds 100MB limit", the
// shared client's build failure, "unsupported method: {}", "too many headers: {} exceeds limit
// of {}", "header value contains invalid characters", then the client's own texts ("builder
// error", "error sending request for url (...)", "error decoding response body"; the last one
// also for a body beyond kMaxHeldResponseBytes, or beyond what `budget` has room for).
//
// The reply's base64 is sized once: an announced length is reserved whole up front (and taken
// from `budget` before anything is read); a body of unknown length is gathered in pieces that
// are never moved, then joined once at its final size. `budget` must outlive the task.
runtime::Task<Result<DeviceHttpResponse>> device_http_request(
    runtime::Runtime& runtime, SharedHttpClient& http, ReplyBudget& budget, std::string url,
    std::string method, std::optional<std::string> body, std::optional<RequestHeaders> headers);

}  // namespace quelt::net
