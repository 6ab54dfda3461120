// The computer-name port's contract over the memory fake (given this computer's name) and the
// Linux backend.

#include "support/computer_name_contract.hpp"

#include <unistd.h>

#include "platform/linux/computer_name_linux.hpp"
#include "platform/memory/computer_name_memory.hpp"

namespace quelt::testing {
namespace {

std::string gethostname_text() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

platform::ComputerName& memory_names() {
  static platform::memory::MemoryComputerName names({gethostname_text(), "configured-name"});
  return names;
}

platform::ComputerName& linux_names() {
  static platform::linux_adapter::LinuxComputerName names;
  return names;
}

INSTANTIATE_TEST_SUITE_P(
    Backends, ComputerNameContract,
    ::testing::Values(ComputerNameBackend{"memory", &memory_names, &gethostname_text},
                      ComputerNameBackend{"linux", &linux_names, &gethostname_text}),
    computer_name_backend_name);

}  // namespace
}  // namespace quelt::testing
