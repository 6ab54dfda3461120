#include "main/commands/available_bodies.hpp"

#include "device/crypto/crypto_commands.hpp"
#include "navigation/external_links.hpp"
#include "net/request_bridge.hpp"
#include "net/shared_http_client.hpp"
#include "translation_assets/translation_assets.hpp"

namespace quelt::commands {
namespace {

runtime::Task<Result<DeviceHttpResponse>> device_http_request_task(
    runtime::Runtime& runtime, net::SharedHttpClient& http, std::string url, std::string method,
    std::optional<std::string> body, std::optional<TextMap> headers) {
  auto outcome = co_await net::device_http_request(runtime, http, std::move(url), std::move(method),
                                                   std::move(body), std::move(headers));
  if (!outcome) {
    co_return fail(std::move(outcome.error()));
  }
  DeviceHttpResponse reply;
  reply.status = outcome->status;
  reply.body = std::move(outcome->body);
  reply.headers = std::move(outcome->headers);
  co_return reply;
}

}  // namespace

runtime::Task<Status> open_external_url_task(runtime::Runtime& runtime, shell::AppHandle app,
                                             std::string url) {
  if (auto checked = navigation::check_external_url(url); !checked) {
    co_return checked;
  }
  // The application handle in this frame keeps the platform, and so the opener, alive.
  platform::SystemOpener& opener = app->platform().opener;
  auto open = [&opener, url = std::move(url)] {
    return navigation::open_url_with_system_handler(opener, url);
  };
  co_return co_await runtime.run_blocking(std::move(open));
}

CommandBodies available_command_bodies() {
  CommandBodies bodies;
  bodies.open_external_url = &open_external_url_task;
  bodies.crypto_hmac_sign = &device::crypto_hmac_sign;
  bodies.crypto_aes_gcm_encrypt = &device::crypto_aes_gcm_encrypt;
  bodies.crypto_aes_gcm_decrypt = &device::crypto_aes_gcm_decrypt;
  bodies.crypto_hkdf = &device::crypto_hkdf;
  bodies.crypto_pbkdf2 = &device::crypto_pbkdf2;
  return bodies;
}

void add_service_connection_bodies(CommandBodies& bodies, net::SharedHttpClient& http) {
  // Plain lambdas that start the coroutines: the coroutine frames take the client by reference.
  bodies.device_http_request = [&http](runtime::Runtime& runtime, std::string url,
                                       std::string method, std::optional<std::string> body,
                                       std::optional<TextMap> headers) {
    return device_http_request_task(runtime, http, std::move(url), std::move(method),
                                    std::move(body), std::move(headers));
  };
  bodies.fetch_translation_asset = [&http](runtime::Runtime& runtime, std::string name) {
    return translation_assets::fetch_translation_asset(runtime, http, std::move(name));
  };
}

}  // namespace quelt::commands
