#pragma once
// The optional `deviceId` argument of the stored-passphrase and vault-envelope commands.

#include <optional>
#include <string>

#include "util/result.hpp"
#include "util/uuid.hpp"

namespace quelt::device {

// Absent text: absent id. Present text: a UUID in one of the four accepted forms (see
// util/uuid.hpp), or the parser's failure text. Takes the text over.
Result<std::optional<Uuid>> parse_device_id(std::optional<std::string> text);

}  // namespace quelt::device
