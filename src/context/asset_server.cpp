/*
 * Turns a request URL into a finished response. serve_app_protocol_request cuts off query and
 * fragment, checks the origin and hands the path to resolve_asset_request, which decodes it and
 * tries lookup keys until the provider answers with bytes. When a policy is configured, an HTML
 * asset also passes through process_html_page, so the nonces written into the page and those named
 * in its policy come from the same call. The policy travels beside the bytes in ResolvedAsset and
 * ends as a response header. No state is kept between requests.
 */
#include "context/asset_server.hpp"

#include <cstdlib>

#include <openssl/rand.h>

#include "context/content_type.hpp"
#include "context/identity.hpp"
#include "util/utf8.hpp"

namespace quelt::context {
namespace {

// Gives 0 to 15, or -1 for a character that is no hex digit, so callers must test the sign before
// doing arithmetic: 'c' and 'C' both give 2 + 10 = 12.
int hex_value(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// The view borrows the vector's memory, so the vector must outlive it and stay unchanged while it
// is in use.
std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Replaces every occurrence of `placeholder` by a fresh nonce and answers the nonces in order.
std::vector<std::string> fill_nonces(std::string& text, std::string_view placeholder,
                                     const NonceSource& nonce) {
  std::vector<std::string> nonces;
  std::size_t at = 0;
  while ((at = text.find(placeholder, at)) != std::string::npos) {
    nonces.push_back(std::to_string(nonce()));
    text.replace(at, placeholder.size(), nonces.back());
    // Continues behind the inserted digits, because the text has changed length and the old offset
    // no longer marks the end of the replacement.
    at += nonces.back().size();
  }
  return nonces;
}

// Adds to one directive of the parsed policy, creating it if needed. With nonces 7 and 9 and no
// such directive yet, "script-src" becomes 'self' 'nonce-7' 'nonce-9', followed by the hash
// sources.
void extend_directive(std::vector<CspDirective>& policy, std::string_view name,
                      const std::vector<std::string>& nonces,
                      const std::vector<std::string_view>& sources) {
  // With nothing to add, the directive must not be created: its mere presence would stop the
  // browser from falling back to "default-src".
  if (nonces.empty() && sources.empty()) {
    return;
  }
  CspDirective* directive = nullptr;
  for (auto& candidate : policy) {
    if (candidate.name == name) {
      directive = &candidate;
    }
  }
  if (directive == nullptr) {
    // The pointer is taken after push_back, since growing the vector may move its elements.
    policy.push_back({std::string(name), {}});
    directive = &policy.back();
  }
  bool has_self = false;
  for (const auto& source : directive->sources) {
    has_self = has_self || source == "'self'";
  }
  // A directive created here replaces the "default-src" fallback, so without 'self' the page's own
  // script or style files would be blocked. The check avoids listing it twice.
  if (!has_self) {
    directive->sources.emplace_back("'self'");
  }
  for (const auto& value : nonces) {
    directive->sources.push_back("'nonce-" + value + "'");
  }
  for (auto source : sources) {
    directive->sources.emplace_back(source);
  }
}

bool is_preserved(const std::vector<std::string>& preserved, std::string_view name) {
  for (const auto& entry : preserved) {
    if (entry == name) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::uint64_t system_nonce() {
  std::uint64_t value = 0;
  // Fills the eight bytes of the number in place; their order does not matter because they are
  // random. RAND_bytes reports success with exactly 1.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value) != 1) {
    std::abort();
  }
  return value;
}

ProcessedPage process_html_page(std::string_view html, std::string_view policy_text,
                                const std::vector<std::string>& preserved,
                                const std::vector<CspHashEntry>& hashes, const NonceSource& nonce) {
  ProcessedPage page;
  page.text = utf8::decode_lossy(html);
  auto policy = parse_policy(policy_text);

  // These lists hold views into `hashes`, which therefore has to live until extend_directive has
  // copied them into the policy.
  std::vector<std::string_view> scripts;
  std::vector<std::string_view> styles;
  for (const auto& entry : hashes) {
    (entry.kind == CspHashKind::kScript ? scripts : styles).push_back(entry.source);
  }

  // Filling the page and extending the policy stay under one condition: a nonce present in the
  // page but absent from the policy would not permit its script.
  if (!is_preserved(preserved, "script-src")) {
    auto nonces = fill_nonces(page.text, kScriptNoncePlaceholder, nonce);
    extend_directive(policy, "script-src", nonces, scripts);
  }
  if (!is_preserved(preserved, "style-src")) {
    auto nonces = fill_nonces(page.text, kStyleNoncePlaceholder, nonce);
    extend_directive(policy, "style-src", nonces, styles);
  }
  page.policy = write_policy(policy);
  return page;
}

// Works in a single pass and never rereads its output, so "%2541" becomes "%41" and not "A".
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text, so a "%" among the last two characters is copied as it
    // is.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        // For "%2F" this is 2 * 16 + 15 = 47, the code of "/". The two digits are skipped here and
        // the "%" by the loop's own step.
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string asset_key(std::string_view path) {
  std::string key;
  std::size_t start = 0;
  // An `end` equal to the size makes the next `start` one larger, which ends the loop. "a//./b\c"
  // gives "/a/b/c".
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) {
      end = path.size();
    }
    const std::string_view component = path.substr(start, end - start);
    if (!component.empty() && component != ".") {
      key += '/';
      key += component;
    }
    start = end + 1;
  }
  return key.empty() ? "/" : key;
}

Result<ResolvedAsset> resolve_asset_request(const AssetProvider& assets,
                                            const SecuritySettings& security,
                                            std::string_view request_path,
                                            const NonceSource& nonce) {
  // Drops one trailing slash, so "/docs/" and "/docs" try the same keys, and "/" becomes empty and
  // thus the index page.
  if (request_path.ends_with('/')) {
    request_path.remove_suffix(1);
  }
  // Percent escapes are decoded before UTF-8, because one character may be spread over several of
  // them: "%C3%A9" is a single letter only once both bytes stand side by side.
  std::string path = utf8::decode_lossy(percent_decode(request_path));
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }

  // Each fallback key is built only when the ones before it are missing.
  constexpr int kCandidates = 4;
  for (int candidate = 0; candidate < kCandidates; ++candidate) {
    // For "/about" the keys are "/about", "/about.html", "/about/index.html" and finally
    // "/index.html", so an unknown path gets the start page, which lets a page do its own routing.
    const std::string key = candidate == 0   ? asset_key(path)
                            : candidate == 1 ? asset_key(path + ".html")
                            : candidate == 2 ? asset_key(path + "/index.html")
                                             : std::string("/index.html");
    auto bytes = assets.get_embedded_asset(key);
    if (!bytes) {
      continue;
    }
    ResolvedAsset asset;
    // Must run before the bytes are moved below. The extension comes from the requested path, not
    // from the fallback key that was found.
    asset.content_type = std::string(choose_content_type(*bytes, path));
    // The key decides here, not the path, so a page reached as "/about" is processed too. Without
    // a configured policy the bytes go out unchanged, placeholders included.
    if (key.ends_with(".html") && security.csp) {
      auto page = process_html_page(as_text(*bytes), *security.csp, security.preserved_directives,
                                    assets.list_page_csp_hashes(key), nonce);
      asset.bytes.assign(page.text.begin(), page.text.end());
      asset.policy = std::move(page.policy);
    } else {
      asset.bytes = std::move(*bytes);
    }
    return asset;
  }
  // Reached only when "/index.html" is missing as well.
  return fail("asset not found: " + path, ErrorKind::kNotFound);
}

AppProtocolResponse serve_app_protocol_request(const AssetProvider& assets,
                                               const SecuritySettings& security,
                                               std::string_view request_url,
                                               const NonceSource& nonce) {
  // The cut comes before percent decoding, so an encoded "%3F" remains part of the asset's name
  // and does not start a query.
  if (const auto cut = request_url.find_first_of("?#"); cut != std::string_view::npos) {
    request_url = request_url.substr(0, cut);
  }
  // Only the configured origin, spelt as configured: another spelling of its host (or another
  // host) is a different origin to the page, one the bridge is never installed in.
  AppProtocolResponse response;
  std::string_view path;
  // The character after the origin must be "/", otherwise a longer host that merely begins with
  // the same text would pass. The bare origin leaves an empty path, which resolves to the index
  // page.
  if (request_url.starts_with(kAppOrigin) &&
      (request_url.size() == kAppOrigin.size() || request_url[kAppOrigin.size()] == '/')) {
    path = request_url.substr(kAppOrigin.size());
  } else {
    constexpr std::string_view kNotFound = "not found";
    response.status = 404;
    response.headers = {{"Content-Type", "text/plain"},
                        {"Access-Control-Allow-Origin", std::string(kAppOrigin)}};
    response.body.assign(kNotFound.begin(), kNotFound.end());
    return response;
  }

  auto asset = resolve_asset_request(assets, security, path, nonce);
  if (!asset) {
    response.status = 500;
    response.headers = {{"Content-Type", "text/plain"},
                        {"Access-Control-Allow-Origin", std::string(kAppOrigin)}};
    response.body.assign(asset.error().text.begin(), asset.error().text.end());
    return response;
  }
  response.status = 200;
  response.headers = {{"Access-Control-Allow-Origin", std::string(kAppOrigin)},
                      {"Content-Type", std::move(asset->content_type)}};
  if (asset->policy) {
    response.headers.emplace_back("Content-Security-Policy", std::move(*asset->policy));
  }
  response.body = std::move(asset->bytes);
  return response;
}

}  // namespace quelt::context
