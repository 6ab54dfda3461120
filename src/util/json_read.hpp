#pragma once
// Reading JSON text from outside with a bound on nesting.
//
// The parser refuses an array or object nested deeper than the bound while it reads, before the
// value exists, so that no recursive step afterwards (writing, comparing, copying, wiping) ever
// meets a value deep enough to exhaust the stack. Strings move from the parser into the value
// without further copies.

#include <cstddef>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quelt::json {

// Arguments of a page call may nest this deep, and no deeper.
inline constexpr std::size_t kMaxArgumentDepth = 256;

// One JSON value, with only white space around it; none when the text is no JSON or nests
// arrays and objects more than `max_depth` levels deep (0: no array or object at all).
std::optional<nlohmann::json> parse_bounded(std::string_view text, std::size_t max_depth);

}  // namespace quelt::json
