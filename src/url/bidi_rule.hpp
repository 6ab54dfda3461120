#pragma once
// The Bidi rule for domain names with right-to-left text, as URL hosts apply it. Pure, thread-safe.

#include <string_view>

namespace quelt::url {

// `domain` is a processed domain in Unicode form (UTF-8, mapped, Punycode labels decoded),
// labels separated by '.'. A domain with no right-to-left text (no code point of bidi class R,
// AL or AN) always passes. Otherwise each label must satisfy the six conditions of the Bidi
// rule for IDNA labels, except a plain letter-digit-hyphen ASCII label, which passes unless it
// starts with a digit and comes after a right-to-left label.
bool satisfies_bidi_rule(std::string_view domain);

}  // namespace quelt::url
