/*
 * Checks a requested file name, joins it to the fixed model folder URL and streams the body into
 * memory through the shared client. Each step runs only if the one before it succeeded, so a bad
 * name costs no network traffic. The size cap is applied twice: to the announced length and to the
 * bytes received.
 */
#include "translation_assets/translation_assets.hpp"

#include <fmt/format.h>

#include "net/http_client.hpp"
#include "url/url.hpp"

namespace quelt::translation_assets {
namespace {

bool is_ascii_alphanumeric(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_valid_segment(std::string_view segment) {
  if (segment.empty() || segment.size() > MAX_TRANSLATION_ASSET_SEGMENT_BYTES) {
    return false;
  }
  // The first-character test refuses "." and ".a"; the search also refuses "a..b", where the first
  // character is fine.
  if (!is_ascii_alphanumeric(segment.front()) || segment.find("..") != std::string_view::npos) {
    return false;
  }
  for (const char c : segment) {
    if (!is_ascii_alphanumeric(c) && c != '.' && c != '-' && c != '_') {
      return false;
    }
  }
  return true;
}

Error too_large() { return Error{ErrorKind::kRefused, "translation asset too large"}; }

}  // namespace

bool is_valid_translation_asset_name(std::string_view name) {
  if (name.empty() || name.size() > MAX_TRANSLATION_ASSET_NAME_BYTES) {
    return false;
  }
  const std::size_t slash = name.find('/');
  if (slash == std::string_view::npos) {
    return is_valid_segment(name);
  }
  // An empty half fails in is_valid_segment, so "/a" and "a/" are refused, as is "a/b/c", whose
  // second half still holds a slash.
  const std::string_view first = name.substr(0, slash);
  const std::string_view second = name.substr(slash + 1);
  return second.find('/') == std::string_view::npos && is_valid_segment(first) &&
         is_valid_segment(second);
}

runtime::Task<Result<std::vector<std::uint8_t>>> fetch_translation_asset(
    runtime::Runtime& runtime, net::SharedHttpClient& http, std::string name) {
  (void)runtime;  // the download waits on the network inside this task; nothing blocks
  // Names that pass hold no "%", "?", "#" or "..", so the text joined below can neither add a
  // query nor climb out of the model folder.
  if (!is_valid_translation_asset_name(name)) {
    co_return fail("translation asset name not allowed");
  }
  auto url = url::parse(std::string(TRANSLATION_MODEL_BASE_URL) + name);
  if (!url) {
    co_return fail("translation asset url invalid");
  }
  auto client = http.get_shared_http_client();
  if (!client) {
    co_return fail(std::move(client.error()));
  }
  net::HttpRequest request(net::HttpMethod::kGet, std::move(*url));
  request.append_header("user-agent", kTranslationUserAgent);
  request.set_timeout(TRANSLATION_ASSET_TIMEOUT);
  auto response = co_await (*client)->send(std::move(request));
  if (!response) {
    co_return fail(std::move(response.error()));
  }
  const std::uint16_t status = response->status();
  if (status < 200 || status > 299) {
    co_return fail(fmt::format("translation asset returned {}", status), ErrorKind::kUnavailable);
  }
  // A reply without an announced length skips this test and is bounded by the loop alone; exactly
  // 134,217,728 bytes is still accepted.
  if (auto announced = response->content_length();
      announced && *announced > MAX_TRANSLATION_ASSET_BYTES) {
    co_return fail(too_large());
  }
  // The buffer grows as the body arrives; the announced length only serves the early refusal.
  std::vector<std::uint8_t> asset;
  std::string chunk;
  for (;;) {
    auto more = co_await response->next_chunk(chunk);
    if (!more) {
      co_return fail(std::move(more.error()));
    }
    if (!*more) {
      break;
    }
    // Tested before the insert, so asset never grows past the cap, whatever length was announced.
    if (asset.size() + chunk.size() > MAX_TRANSLATION_ASSET_BYTES) {
      co_return fail(too_large());  // the response and its connection are dropped with it
    }
    asset.insert(asset.end(), chunk.begin(), chunk.end());
  }
  co_return asset;
}

}  // namespace quelt::translation_assets
