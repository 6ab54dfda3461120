/*
 * Fills caller buffers with libsodium's random bytes, once the constructor has made sure that the
 * library is initialised.
 */
#include "device/crypto/system_random.hpp"

#include <sodium.h>

#include "device/crypto/sodium_ready.hpp"

namespace quelt::device {

SystemRandom::SystemRandom() { detail::ensure_sodium_ready(); }

void SystemRandom::fill(std::span<std::uint8_t> out) {
  if (!out.empty()) {
    randombytes_buf(out.data(), out.size());
  }
}

}  // namespace quelt::device
