// The file port's contract on the Win32 backend, and on the memory one with Windows paths.

#include "platform/windows/file_ops_windows.hpp"
#include "support/file_ops_contract.hpp"
#include "support/memory_file_ops.hpp"

namespace quelt::testing {
namespace {

FileOps& win32_file_ops() {
  static platform::windows::WindowsFileOps files;
  return files;
}

FileOps& contract_memory_backend() {
  static MemoryFileOps files;
  return files;
}

INSTANTIATE_TEST_SUITE_P(Win32, FileOpsContract,
                         ::testing::Values(FileOpsBackend{"win32", &win32_file_ops}), backend_name);
INSTANTIATE_TEST_SUITE_P(Memory, FileOpsContract,
                         ::testing::Values(FileOpsBackend{"memory", &contract_memory_backend}),
                         backend_name);

}  // namespace
}  // namespace quelt::testing
