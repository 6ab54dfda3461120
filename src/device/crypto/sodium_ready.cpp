/*
 * Runs sodium_init once per process through a function-local static, whose initialisation C++
 * makes thread-safe; later calls only test the stored result.
 */
#include "device/crypto/sodium_ready.hpp"

#include <cstdio>
#include <cstdlib>

#include <sodium.h>

namespace quelt::device::detail {

void ensure_sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) {
    std::fputs("libsodium could not be initialised\n", stderr);
    std::abort();
  }
}

}  // namespace quelt::device::detail
