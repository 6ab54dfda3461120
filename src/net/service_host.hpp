#pragma once
// The service's domain and the rule that tells its hosts from every other host.
//
// The request bridge and the sync socket apply the rule to URL hosts, the pinned verifier to
// TLS server names; all of them lower the ASCII letters and remove trailing dots first
// (normalise_host) and then ask is_service_host. Pure functions; any thread.

#include <string>
#include <string_view>

namespace quelt::net {

// A reserved name: the program can never reach somebody else's server by accident.
inline constexpr std::string_view SERVICE_DOMAIN = "quelt.invalid";
static_assert(SERVICE_DOMAIN.size() == 13);

// The service's web-application host (API, sync socket, translation models).
inline constexpr std::string_view kServiceWebHost = "mail.quelt.invalid";

// ASCII letters lowered (every other byte unchanged) and every trailing "." removed.
std::string normalise_host(std::string_view host);

// Exact bytes: the domain itself, or a host that ends with "." and the domain. The host must
// already be normalised; "QUELT.invalid" and "quelt.invalid." answer no.
bool is_service_host(std::string_view host);

}  // namespace quelt::net
