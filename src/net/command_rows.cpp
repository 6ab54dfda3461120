#include "net/command_rows.hpp"

#include "net/request_bridge.hpp"

#include <memory>

namespace quelt::net {

std::vector<commands::CommandRow> command_rows(SharedHttpClient& http) {
  using commands::params;
  using commands::task;
  namespace param = commands::param;
  // The body only starts the coroutine; its frame takes the client and the budget by
  // reference. Every call of the row shares the one budget, which the row keeps alive.
  auto budget = std::make_shared<ReplyBudget>(kReplyBudgetBytes);
  auto bridge = [&http, budget](runtime::Runtime& runtime, std::string url, std::string method,
                                std::optional<std::string> body,
                                std::optional<commands::TextMap> headers) {
    return device_http_request(runtime, http, *budget, std::move(url), std::move(method),
                               std::move(body), std::move(headers));
  };
  return {
      task("device_http_request",
           params(param::text("url"), param::text("method"), param::optional_text("body"),
                  param::optional_text_map("headers")),
           std::move(bridge)),
  };
}

}  // namespace quelt::net
