// The system opener's contract over the Linux backend.

#include "support/system_opener_contract.hpp"

#include "platform/linux/system_opener_linux.hpp"

namespace quelt::testing {
namespace {

platform::SystemOpener& gio_opener() {
  // The static is built on the first call and shared by later calls, so the returned reference
  // stays valid until the program ends.
  static platform::linux_adapter::LinuxSystemOpener opener;
  return opener;
}
std::filesystem::path missing_unix_folder() { return "/nonexistent-quelt-test-folder"; }

// Passing functions instead of objects means that registering the suite constructs no opener.
INSTANTIATE_TEST_SUITE_P(Backends, SystemOpenerContract,
                         ::testing::Values(SystemOpenerBackend{"linux", &gio_opener,
                                                               &missing_unix_folder}),
                         system_opener_backend_name);

}  // namespace
}  // namespace quelt::testing
