// Test helper: writes <count> text values named <prefix><n> into the key Software\Probe of the
// Linux registry store in <folder>, each through its own call. Exits 0 when every write worked.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/linux/processes_linux.hpp"
#include "platform/linux/registry_linux.hpp"
#include "platform/registry_values.hpp"

int main(int argc, char** argv) {
  using namespace quelt::platform;
  if (argc != 4) {
    std::fputs("usage: registry_probe <folder> <prefix> <count>\n", stderr);
    return 2;
  }
  linux_adapter::LinuxProcesses processes;
  linux_adapter::LinuxRegistryOptions options;
  options.store_folder = argv[1];
  linux_adapter::LinuxRegistry registry(std::move(options), processes);
  const int count = std::atoi(argv[3]);
  for (int i = 0; i < count; ++i) {
    auto key = registry.create_key("Software\\Probe");
    const std::string name = std::string(argv[2]) + std::to_string(i);
    if (!key || !(*key)->set_value(name, RegistryType::kString, registry_text_bytes(name))) {
      std::fprintf(stderr, "registry_probe: write %d failed\n", i);
      return 1;
    }
  }
  return 0;
}
