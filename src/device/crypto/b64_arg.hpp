#pragma once
// Byte strings that the device commands receive as text: unpadded URL-safe base64, decoded
// strictly (see util/base64.hpp for the rules and the failure texts, which the commands pass
// on unchanged). The bytes often are secrets, so they land in a wiped buffer.

#include <cstdint>
#include <span>
#include <string_view>

#include "util/result.hpp"
#include "util/secret_bytes.hpp"

namespace quelt::device {

Result<SecretBytes> decode_b64_arg(std::string_view text);

// Secret bytes as unpadded URL-safe base64, for a reply that carries a secret; no plain copy of
// the text is left behind.
SecretString encode_b64_secret(std::span<const std::uint8_t> bytes);

}  // namespace quelt::device
