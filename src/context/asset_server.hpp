#pragma once
// Answers requests of the application's own content scheme from the embedded asset set:
// path resolution with fallbacks, content type, and the content security policy for pages.
//
// Portable and free of platform types: the web-view adapter calls serve_app_protocol_request on
// a worker thread and hands the finished response to the main thread. Every call decompresses
// anew into buffers it owns; the provider and settings are only read, so calls may overlap.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "context/embedded_assets.hpp"
#include "context/security.hpp"
#include "util/result.hpp"

namespace quelt::context {

// Texts a page may carry where a fresh nonce belongs; each occurrence gets its own nonce.
inline constexpr std::string_view kScriptNoncePlaceholder = "__QUELT_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__QUELT_STYLE_NONCE__";

// A random unsigned 64-bit number for one nonce.
using NonceSource = std::function<std::uint64_t()>;

// Draws from the operating system's random source; stops the program when none is available,
// since a guessable nonce would defeat the policy.
std::uint64_t system_nonce();

struct ProcessedPage {
  std::string text;
  std::string policy;
};

// Fills the nonce placeholders of a page and extends "script-src" and "style-src" of `policy`
// with those nonces and the hash sources of `hashes` (by kind). A directive named in
// `preserved` is left exactly as written, and its placeholder stays in the page.
ProcessedPage process_html_page(std::string_view html, std::string_view policy,
                                const std::vector<std::string>& preserved,
                                const std::vector<CspHashEntry>& hashes, const NonceSource& nonce);

// "%XX" becomes the byte XX (either letter case); a "%" without two hex digits stays as it is.
std::string percent_decode(std::string_view text);

// "/" and the path's components joined by "/": "/" and "\" separate components, empty and "."
// components are dropped, ".." stays a component of its own.
std::string asset_key(std::string_view path);

struct ResolvedAsset {
  std::vector<std::uint8_t> bytes;
  std::string content_type;
  std::optional<std::string> policy;
};

// The asset for a request path, trying the path, the path with ".html", the path's
// "/index.html" and "/index.html" in turn. Fails with "asset not found: <path>" when none of
// them exists (or decodes).
Result<ResolvedAsset> resolve_asset_request(const AssetProvider& assets,
                                            const SecuritySettings& security, std::string_view path,
                                            const NonceSource& nonce);

struct AppProtocolResponse {
  std::uint16_t status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::uint8_t> body;
};

// One request of the content scheme: 200 with the asset, or 500 with the failure text.
AppProtocolResponse serve_app_protocol_request(const AssetProvider& assets,
                                               const SecuritySettings& security,
                                               std::string_view request_url,
                                               const NonceSource& nonce);

}  // namespace quelt::context
