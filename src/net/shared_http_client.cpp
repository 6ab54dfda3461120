#include "net/shared_http_client.hpp"

namespace quelt::net {

SharedHttpClient::SharedHttpClient(boost::asio::any_io_executor executor,
                                   SharedHttpClientSettings settings)
    : executor_(std::move(executor)), settings_(std::move(settings)) {}

Result<std::shared_ptr<HttpClient>> SharedHttpClient::get_shared_http_client() {
  if (auto stored = cell_.load(std::memory_order_acquire)) {
    return stored;
  }
  auto tls = settings_.build_tls ? settings_.build_tls() : build_pinned_tls_config();
  if (!tls) {
    return fail(std::move(tls.error()));
  }
  auto built = HttpClient::build(executor_, std::move(*tls), settings_.client);
  if (!built) {
    return fail(std::move(built.error()));
  }
  // The first offer fills the cell; a later one finds it filled and takes what is stored.
  std::shared_ptr<HttpClient> expected;
  if (cell_.compare_exchange_strong(expected, *built, std::memory_order_acq_rel)) {
    return *built;
  }
  return expected;
}

}  // namespace quelt::net
