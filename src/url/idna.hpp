#pragma once
// Domain to ASCII for URL hosts: Unicode IDNA compatibility processing, non-transitional,
// without the hyphen, STD3 and DNS-length checks, through libidn2. Thread-safe.

#include <string>
#include <string_view>

#include "util/result.hpp"

namespace quelt::url {

// `domain` is UTF-8. Answers the lower-case ASCII form, or "invalid international domain
// name" / "invalid domain character" / "empty host".
Result<std::string> domain_to_ascii(std::string_view domain);

}  // namespace quelt::url
