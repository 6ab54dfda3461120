// The process port's contract over the memory fake (mirroring this process) and the Linux
// backend.

#include "support/process_env_contract.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "platform/linux/system_basics_linux.hpp"
#include "platform/memory/memory_platform.hpp"

namespace quelt::testing {
namespace {

// The kernel keeps this link to the running executable; read_symlink throws if it cannot be read.
std::filesystem::path this_program() { return std::filesystem::read_symlink("/proc/self/exe"); }
std::uint32_t this_pid() { return static_cast<std::uint32_t>(::getpid()); }

// The program's own argument list, as the kernel keeps it.
std::vector<std::string> own_arguments() {
  // The kernel ends each argument with a NUL, so splitting there keeps spaces, newlines and empty
  // arguments intact. For example, "prog\0\0-v\0" gives "prog", "" and "-v", with no extra entry
  // at the end.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
  return args;
}

// One static object serves the whole suite, so a variable set through set_memory_variable is seen
// by the backend under test. Its environment is not copied from this process.
platform::memory::MemoryProcess& memory_process() {
  static platform::memory::MemoryProcess process = [] {
    platform::memory::MemoryProcess mirror;
    mirror.arguments = own_arguments();
    mirror.pid = this_pid();
    mirror.executable = this_program();
    return mirror;
  }();
  return process;
}
platform::ProcessEnv& memory_process_backend() { return memory_process(); }
// A null pointer removes the variable, while a pointer to an empty string sets it to empty; the
// two cases must stay apart.
void set_memory_variable(const std::string& name, const std::string* value) {
  if (value == nullptr) {
    memory_process().environment.erase(name);
  } else {
    memory_process().environment[name] = *value;
  }
}

platform::ProcessEnv& linux_process_backend() {
  static platform::linux_adapter::LinuxProcess process = [] {
    // The backend is handed raw pointers into these strings, so both vectors are static and args
    // must not change once argv is filled. They finish construction before process does, and so
    // are destroyed after it.
    static auto args = own_arguments();
    static std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    return platform::linux_adapter::LinuxProcess(static_cast<int>(argv.size()), argv.data());
  }();
  return process;
}
// This changes the real environment of the test program, which other tests in the same binary
// share.
void set_linux_variable(const std::string& name, const std::string* value) {
  if (value == nullptr) {
    ::unsetenv(name.c_str());
  } else {
    ::setenv(name.c_str(), value->c_str(), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Backends, ProcessEnvContract,
    ::testing::Values(ProcessEnvBackend{"memory", &memory_process_backend, &set_memory_variable,
                                        &this_pid, &this_program},
                      ProcessEnvBackend{"linux", &linux_process_backend, &set_linux_variable,
                                        &this_pid, &this_program}),
    process_env_backend_name);

}  // namespace
}  // namespace quelt::testing
