#pragma once
// The URL host parser and serialiser. Pure functions, thread-safe.

#include <string>
#include <string_view>

#include "url/url.hpp"
#include "util/result.hpp"

namespace quelt::url {

struct Host {
  HostKind kind = HostKind::kEmpty;
  std::string text;  // serialised: lower-case domain, dotted IPv4, bracketed IPv6, opaque
};

// Parses a host given as code points. `is_opaque` is set for non-special URLs.
Result<Host> parse_host(std::u32string_view input, bool is_opaque);

// Whether `c` may not appear in an opaque host or a domain.
bool is_forbidden_host_code_point(char32_t c);
bool is_forbidden_domain_code_point(char32_t c);

}  // namespace quelt::url
