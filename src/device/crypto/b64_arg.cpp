#include "device/crypto/b64_arg.hpp"

#include "util/base64.hpp"

namespace quelt::device {

Result<SecretBytes> decode_b64_arg(std::string_view text) {
  return base64::decode_url_safe_unpadded_secret(text);
}

SecretString encode_b64_secret(std::span<const std::uint8_t> bytes) {
  // The encoder sizes its text once, so wiping that one buffer leaves no copy.
  std::string encoded = base64::encode_url_safe_unpadded(bytes);
  SecretString text(encoded);
  wipe_and_clear(encoded);
  return text;
}

}  // namespace quelt::device
