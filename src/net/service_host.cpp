/*
 * Brings host names to one spelling and matches them against the service domain on label
 * boundaries.
 */
#include "net/service_host.hpp"

namespace quelt::net {

std::string normalise_host(std::string_view host) {
  while (!host.empty() && host.back() == '.') {
    host.remove_suffix(1);
  }
  std::string out(host);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

bool is_service_host(std::string_view host) {
  if (host.size() == SERVICE_DOMAIN.size()) {
    return host == SERVICE_DOMAIN;
  }
  if (host.size() > SERVICE_DOMAIN.size()) {
    // The tail is one byte longer than the domain, so "notquelt.invalid" gives "tquelt.invalid"
    // and fails on the dot.
    const std::string_view tail = host.substr(host.size() - SERVICE_DOMAIN.size() - 1);
    return tail.front() == '.' && tail.substr(1) == SERVICE_DOMAIN;
  }
  return false;
}

}  // namespace quelt::net
