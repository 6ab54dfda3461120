#include "navigation/command_rows.hpp"

#include "navigation/external_links.hpp"

namespace quelt::navigation {

runtime::Task<Status> open_external_url_task(runtime::Runtime& runtime,
                                             platform::SystemOpener& opener, std::string url) {
  if (auto checked = check_external_url(url); !checked) {
    co_return checked;
  }
  auto open = [&opener, url = std::move(url)] { return open_url_with_system_handler(opener, url); };
  co_return co_await runtime.run_blocking(std::move(open));
}

std::vector<commands::CommandRow> command_rows(platform::SystemOpener& opener) {
  using commands::params;
  using commands::task;
  namespace param = commands::param;
  return {
      task("open_external_url", params(param::text("url")),
           [&opener](runtime::Runtime& runtime, std::string url) {
             return open_external_url_task(runtime, opener, std::move(url));
           }),
  };
}

}  // namespace quelt::navigation
