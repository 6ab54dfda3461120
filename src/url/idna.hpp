#pragma once
// Domain to ASCII for URL hosts: Unicode IDNA compatibility processing (UTS #46) as browsers
// apply it to URLs: nontransitional, bidi and joiner rules checked, STD3 rules off, hyphen
// placement and DNS lengths not checked. Plain ASCII domains without "xn--" labels only get
// lower-cased; everything else goes through ICU. Thread-safe.

#include <string>
#include <string_view>

#include "util/result.hpp"

namespace quelt::url {

// `domain` is UTF-8. Answers the lower-case ASCII form, or "invalid international domain
// name" / "invalid domain character" / "empty host".
Result<std::string> domain_to_ascii(std::string_view domain);

}  // namespace quelt::url
