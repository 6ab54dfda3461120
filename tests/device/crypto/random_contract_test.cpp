// The random source's contract over the memory fake and the system generator of this build.

#include "support/random_contract.hpp"

#include "device/crypto/system_random.hpp"
#include "platform/memory/random_memory.hpp"

namespace quelt::testing {
namespace {

platform::RandomSource& memory_random() {
  static platform::memory::MemoryRandom random;
  return random;
}

platform::RandomSource& system_random() {
  static device::SystemRandom random;
  return random;
}

INSTANTIATE_TEST_SUITE_P(Backends, RandomContract,
                         ::testing::Values(RandomBackend{"memory", &memory_random},
                                           RandomBackend{"system", &system_random}),
                         random_backend_name);

}  // namespace
}  // namespace quelt::testing
