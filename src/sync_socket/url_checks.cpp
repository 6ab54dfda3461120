#include "sync_socket/url_checks.hpp"

#include "net/service_host.hpp"
#include "url/url.hpp"

namespace quelt::sync_socket {
namespace {

std::unexpected<Error> refuse(std::string_view text) {
  return fail(std::string(text), ErrorKind::kRefused);
}

// A request line takes visible ASCII only; the parser percent-encodes everything else, so
// this refuses only what no handshake could carry.
bool is_request_target(std::string_view target) {
  if (target.empty() || target.front() != '/') {
    return false;
  }
  for (const char c : target) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F) {
      return false;
    }
  }
  return true;
}

}  // namespace

Result<SyncSocketTarget> check_sync_socket_url(std::string_view text) {
  auto parsed = url::parse(text);
  if (!parsed) {
    return refuse(kInvalidUrl);
  }
  const url::Url& url = *parsed;
  if (url.scheme() != "wss") {
    return refuse(kRequiresWss);
  }
  if (!url.username().empty() || !url.password().empty()) {
    return refuse(kCarriesCredentials);
  }
  if (url.port() && *url.port() != kSyncSocketPort) {
    return refuse(kPortNotAllowed);
  }
  // Addresses are refused here too: no address is a service host.
  if (!net::is_service_host(net::normalise_host(url.hostname()))) {
    return refuse(kHostNotAllowed);
  }
  SyncSocketTarget target{url.hostname(), url.pathname()};
  if (url.query()) {
    target.target += "?" + *url.query();
  }
  if (url.host_kind() != url::HostKind::kDomain || !is_request_target(target.target)) {
    return refuse(kInvalidUrl);
  }
  return target;
}

}  // namespace quelt::sync_socket
