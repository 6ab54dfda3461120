// The file port's contract on the system's backend (POSIX calls).

#include "support/file_ops_contract.hpp"

namespace quelt::testing {
namespace {

INSTANTIATE_TEST_SUITE_P(System, FileOpsContract,
                         ::testing::Values(FileOpsBackend{"linux", &system_file_ops}),
                         backend_name);

}  // namespace
}  // namespace quelt::testing
