// The file port's contract on the Win32 backend.

#include "platform/windows/file_ops_windows.hpp"
#include "support/file_ops_contract.hpp"

namespace quelt::testing {
namespace {

FileOps& win32_file_ops() {
  static platform::windows::WindowsFileOps files;
  return files;
}

INSTANTIATE_TEST_SUITE_P(Win32, FileOpsContract,
                         ::testing::Values(FileOpsBackend{"win32", &win32_file_ops}), backend_name);

}  // namespace
}  // namespace quelt::testing
