#pragma once
// Downloads of translation-model files for the page's on-device translation engine.
//
// The page names a file relative to the model folder on the service's web-application host;
// the name must pass a strict rule, the URL prefix is fixed, the status must be 2xx and the body
// may not exceed 128 MiB (announced or received). The bytes go back unchanged. Nothing is
// written or cached: every call downloads afresh, through the shared pinned client.
//
// Threads: fetch_translation_asset is a task on the runtime's workers; any number may run at
// once.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "net/shared_http_client.hpp"
#include "runtime/runtime.hpp"
#include "util/result.hpp"

namespace quelt::translation_assets {

inline constexpr std::string_view TRANSLATION_MODEL_BASE_URL =
    "https://mail.quelt.invalid/bergamot/models/v1/";
inline constexpr std::size_t MAX_TRANSLATION_ASSET_NAME_BYTES = 200;
inline constexpr std::size_t MAX_TRANSLATION_ASSET_SEGMENT_BYTES = 128;
inline constexpr std::uint64_t MAX_TRANSLATION_ASSET_BYTES = 134'217'728;
inline constexpr std::chrono::seconds TRANSLATION_ASSET_TIMEOUT{900};

// The downloads' own user agent: the product token, the application version and the kind of
// shell, no platform.
inline constexpr std::string_view kTranslationUserAgent =
    "QueltMail-Desktop/1.4.85 (webview shell)";

// 1 to 200 bytes; one or two segments split at "/"; each segment 1 to 128 bytes of ASCII
// letters, digits, ".", "-" and "_", beginning with a letter or digit, never holding "..".
bool is_valid_translation_asset_name(std::string_view name);

// The command body. Failures, in the order they are tested: "translation asset name not
// allowed", "translation asset url invalid", the shared client's build failure, the client's
// "error sending request for url (...)", "translation asset returned {}", "translation asset
// too large", "error decoding response body".
runtime::Task<Result<std::vector<std::uint8_t>>> fetch_translation_asset(
    runtime::Runtime& runtime, net::SharedHttpClient& http, std::string name);

}  // namespace quelt::translation_assets
