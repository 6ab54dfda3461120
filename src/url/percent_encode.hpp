#pragma once
// Percent-encoding and -decoding as the URL parser uses them. Pure functions, thread-safe.

#include <string>
#include <string_view>

namespace quelt::url {

// The code points each set encodes besides the C0 controls and everything above U+007E.
enum class EncodeSet {
  kC0Control,     // nothing more
  kFragment,      // space " < > `
  kQuery,         // space " # < >
  kSpecialQuery,  // the query set and '
  kPath,          // the query set and ? ^ ` { }
  kUserinfo,      // the path set and / : ; = @ [ \ ] ^ |
};

// Whether the byte is written as %XX under `set`.
bool needs_encoding(unsigned char byte, EncodeSet set);

// Appends the UTF-8 form of `c`, each byte of it that `set` names as %XX (upper-case hex).
void append_encoded(std::string& out, char32_t c, EncodeSet set);
// The same for bytes that are already UTF-8.
void append_encoded_bytes(std::string& out, std::string_view bytes, EncodeSet set);

// Replaces every "%" followed by two hex digits by the byte they name; other bytes stay.
std::string percent_decode(std::string_view text);

// Appends the UTF-8 form of a scalar value.
void append_utf8(std::string& out, char32_t c);

}  // namespace quelt::url
