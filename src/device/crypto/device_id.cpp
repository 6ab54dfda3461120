/*
 * Keeps absence apart from bad text: no text succeeds with an empty optional, while malformed text
 * fails.
 */
#include "device/crypto/device_id.hpp"

namespace quelt::device {

Result<std::optional<Uuid>> parse_device_id(std::optional<std::string> text) {
  if (!text) {
    return std::optional<Uuid>();
  }
  auto parsed = parse_uuid(*text);
  if (!parsed) {
    return fail(std::move(parsed.error()));
  }
  return std::optional<Uuid>(*parsed);
}

}  // namespace quelt::device
