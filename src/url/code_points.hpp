#pragma once
// UTF-8 text as a sequence of code points, the unit the URL rules are written in.

#include <string>
#include <string_view>

namespace quelt::url {

// Decodes UTF-8; each ill-formed sequence becomes one U+FFFD per maximal invalid subpart.
std::u32string decode_code_points(std::string_view bytes);

}  // namespace quelt::url
