/*
 * Formats a system error code as its message and number.
 */
#include "util/result.hpp"

#include <fmt/format.h>

namespace quelt {

std::string os_error_text(const std::error_code& code) {
  return fmt::format("{} (os error {})", code.message(), code.value());
}

}  // namespace quelt
