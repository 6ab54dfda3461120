/*
 * Checks account ids against a fixed length range and ASCII alphabet, giving one error for every
 * violation.
 */
#include "device/refresh_tokens/account_id.hpp"

#include <algorithm>

namespace quelt::device {
namespace {

// Explicit ranges keep the result independent of the locale, and bytes above 0x7F match none of
// them whether char is signed or not.
bool allowed(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' ||
         c == '_';
}

}  // namespace

bool has_invalid_id_byte(std::string_view bytes) {
  return std::any_of(bytes.begin(), bytes.end(), [](char c) { return !allowed(c); });
}

Status check_account_id(std::string_view account_id) {
  // Emptiness needs its own test, because the byte scan finds nothing wrong in an empty id.
  if (account_id.empty() || account_id.size() > kAccountIdMaxBytes ||
      has_invalid_id_byte(account_id)) {
    return fail(std::string(kInvalidAccount));
  }
  return {};
}

}  // namespace quelt::device
