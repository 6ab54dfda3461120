#pragma once
// The rule for the account ids of the refresh-token commands: 1 to 128 bytes, each an ASCII
// letter, an ASCII digit, "-" or "_". Every other byte (a full stop, a blank, a control
// character, any byte of a non-ASCII character) is refused. The same text, "invalid account",
// answers every kind of violation; it never says which byte failed.
//
// Pure functions without state; any thread.

#include <cstddef>
#include <string_view>

#include "util/result.hpp"

namespace quelt::device {

inline constexpr std::size_t kAccountIdMaxBytes = 128;
inline constexpr std::string_view kInvalidAccount = "invalid account";

// True as soon as a byte outside the allowed set is met; false for an empty run.
bool has_invalid_id_byte(std::string_view bytes);

// The length is tested first; the bytes are scanned only when it is 1 to 128.
Status check_account_id(std::string_view account_id);

}  // namespace quelt::device
