/*
 * Reduces OpenSSL's thread-local error queue to one short reason text for failure messages.
 */
#include "net/openssl_handles.hpp"

#include <openssl/err.h>

#include <array>

namespace quelt::net {

std::string take_openssl_error() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) {
    return "unknown error";
  }
  std::array<char, 256> text{};
  ERR_error_string_n(code, text.data(), text.size());
  // Null when OpenSSL has no reason text for the code; the formatted line in `text` is returned
  // then.
  const char* reason = ERR_reason_error_string(code);
  return reason != nullptr ? std::string(reason) : std::string(text.data());
}

}  // namespace quelt::net
