/*
 * Builds the command table row through which the page fetches a translation file: the row's
 * handler takes the name, starts the download and wraps the bytes as a raw reply.
 */
#include "translation_assets/command_rows.hpp"

#include "translation_assets/translation_assets.hpp"

namespace quelt::translation_assets {
namespace {

// The asset's bytes as a binary reply (not JSON); a failure stays a text.
runtime::Task<Result<commands::RawBytes>> asset_reply(runtime::Runtime& runtime,
                                                      net::SharedHttpClient& http,
                                                      std::string name) {
  auto asset = co_await fetch_translation_asset(runtime, http, std::move(name));
  if (!asset) {
    co_return fail(std::move(asset.error()));
  }
  co_return commands::RawBytes{std::move(*asset)};
}

}  // namespace

std::vector<commands::CommandRow> command_rows(net::SharedHttpClient& http) {
  using commands::params;
  using commands::task;
  namespace param = commands::param;
  // A plain function, not a coroutine: asset_reply keeps the client reference in its own frame, so
  // a running task never reads the lambda's capture.
  auto fetch = [&http](runtime::Runtime& runtime, std::string name) {
    return asset_reply(runtime, http, std::move(name));
  };
  return {task("fetch_translation_asset", params(param::text("name")), std::move(fetch))};
}

}  // namespace quelt::translation_assets
