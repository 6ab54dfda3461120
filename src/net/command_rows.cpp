#include "net/command_rows.hpp"

#include "net/request_bridge.hpp"

namespace quelt::net {

std::vector<commands::CommandRow> command_rows(SharedHttpClient& http) {
  using commands::params;
  using commands::task;
  namespace param = commands::param;
  // The body only starts the coroutine; its frame takes the client by reference.
  auto bridge = [&http](runtime::Runtime& runtime, std::string url, std::string method,
                        std::optional<std::string> body,
                        std::optional<commands::TextMap> headers) {
    return device_http_request(runtime, http, std::move(url), std::move(method), std::move(body),
                               std::move(headers));
  };
  return {
      task("device_http_request",
           params(param::text("url"), param::text("method"), param::optional_text("body"),
                  param::optional_text_map("headers")),
           std::move(bridge)),
  };
}

}  // namespace quelt::net
