#include "device/crypto/b64_arg.hpp"

#include "util/base64.hpp"

namespace quelt::device {

Result<SecretBytes> decode_b64_arg(std::string_view text) {
  return base64::decode_url_safe_unpadded_secret(text);
}

}  // namespace quelt::device
