#pragma once
// UTF-8 checks, lossy decoding and trimming of Unicode white space.

#include <optional>
#include <string>
#include <string_view>

namespace quelt::utf8 {

bool is_valid(std::string_view bytes);

// Decodes the scalar value at `pos` and advances `pos` past it. On ill-formed input it advances
// past the maximal invalid subpart (at least one byte) and answers nothing. `pos` must be
// inside `bytes`.
std::optional<char32_t> next_scalar(std::string_view bytes, std::size_t& pos);

// Replaces every ill-formed sequence by U+FFFD (one per maximal invalid subpart).
std::string decode_lossy(std::string_view bytes);

// The Unicode scalar values of the text in order; each ill-formed sequence gives one U+FFFD,
// as decode_lossy does.
std::u32string scalars(std::string_view bytes);

// Appends the UTF-8 form of one Unicode scalar value.
void append_scalar(std::string& out, char32_t c);

// Whether the scalar value has the Unicode White_Space property.
bool is_white_space(char32_t c);

// Removes characters with the Unicode White_Space property from both ends.
// The input must be valid UTF-8.
std::string_view trim(std::string_view text);

}  // namespace quelt::utf8
