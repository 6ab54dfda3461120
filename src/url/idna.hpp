#pragma once
// Domain to ASCII for URL hosts: Unicode IDNA compatibility processing (UTS #46, through ICU)
// as browsers apply it to URLs: nontransitional, joiner and Bidi rules checked (bidi_rule.hpp),
// STD3 rules off, hyphen placement and DNS lengths not checked. Plain ASCII domains without
// "xn--" labels are only lower-cased; any other domain goes through ICU, so "xn--" labels are
// validated too. As in browsers built on ICU, a label of more than 1000 code points that needs
// Punycode is refused. Thread-safe.

#include <string>
#include <string_view>

#include "util/result.hpp"

namespace quelt::url {

// `domain` is UTF-8. Answers the lower-case ASCII form, or "invalid international domain
// name" / "invalid domain character" / "empty host".
Result<std::string> domain_to_ascii(std::string_view domain);

}  // namespace quelt::url
