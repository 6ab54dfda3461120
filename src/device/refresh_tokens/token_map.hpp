#pragma once
// The refresh-token map and its JSON form: one object from account id to token, written
// compactly, e.g. {"acct-1":"token one","acct_2":"token two"}.
//
// Writing escapes the quotation mark and the reverse solidus, writes U+0008, U+0009, U+000A,
// U+000C and U+000D as \b \t \n \f \r and every other character below U+0020 as \u00XX
// (lowercase hex); everything else, non-ASCII included, is written as it is. Entries come in
// the map's order, which means nothing.
//
// Reading accepts any JSON text that is one object whose member values are all strings, with
// white space wherever JSON allows it; a repeated name keeps its last value. Anything else
// (another type, a value that is not a string, text after the object, text that is not JSON)
// fails with a text that ends " at line L column C" and never quotes a string of the input,
// so no token reaches an error text. Ids read from a file are not checked against the rule of
// account_id.hpp.
//
// Tokens live in SecretString: a token that is replaced, erased or dropped with the map is
// wiped over its whole capacity. Ids are not secret and are freed without wiping.
// Not thread-safe: one map per command.

#include <map>
#include <string>
#include <string_view>

#include "util/result.hpp"
#include "util/secret_bytes.hpp"

namespace quelt::device {

using RefreshTokenMap = std::map<std::string, SecretString, std::less<>>;

// The compact JSON text, in a wiped buffer.
SecretString write_token_map(const RefreshTokenMap& tokens);

// The map held by `json`; the caller wipes `json` itself.
Result<RefreshTokenMap> read_token_map(std::string_view json);

// Empties the map; every token is wiped as it is freed.
void wipe_token_map(RefreshTokenMap& tokens);

}  // namespace quelt::device
