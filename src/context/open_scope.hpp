#pragma once
// The shell facility's open scope, decided without a regular-expression engine.
//
// The scope is the pattern kShellOpenScope (kept as configuration data). Page input never goes
// through a backtracking matcher: a recursive engine overflows the stack on a long link. This
// function answers exactly what a full ECMAScript match of that pattern answers, in one pass:
// one of the pattern's scheme prefixes, then a word character, then at least one further
// character, and no line break anywhere after the prefix.

#include <string_view>

namespace quelt::context {

bool matches_open_scope(std::string_view target);

}  // namespace quelt::context
