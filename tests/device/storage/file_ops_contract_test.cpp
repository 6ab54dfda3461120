// The file port's contract on the system's backend (POSIX calls) and on the one in memory.

#include "support/file_ops_contract.hpp"
#include "support/memory_file_ops.hpp"

namespace quelt::testing {
namespace {

FileOps& contract_memory_backend() {
  static MemoryFileOps files;
  return files;
}

INSTANTIATE_TEST_SUITE_P(System, FileOpsContract,
                         ::testing::Values(FileOpsBackend{"linux", &system_file_ops}),
                         backend_name);
INSTANTIATE_TEST_SUITE_P(Memory, FileOpsContract,
                         ::testing::Values(FileOpsBackend{"memory", &contract_memory_backend}),
                         backend_name);

}  // namespace
}  // namespace quelt::testing
