#pragma once
// A memory platform with a temporary local folder, and helpers to read the boot log.

#include <fstream>
#include <string>
#include <vector>

#include "boot_guard/data_folder.hpp"
#include "platform/memory/memory_platform.hpp"
#include "support/temp_dir.hpp"

namespace quelt::testing {

class StartupFixture {
 public:
  StartupFixture() { memory.folders.local = tmp.path(); }

  std::filesystem::path dir() const { return tmp.path() / "com.queltmail.desk"; }

  // The boot log's messages without their time stamps.
  std::vector<std::string> log() const {
    std::ifstream in(dir() / "boot.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      lines.push_back(line.substr(line.find(' ') + 1));
    }
    return lines;
  }

  bool logged(const std::string& message) const {
    for (const auto& line : log()) {
      if (line == message) return true;
    }
    return false;
  }

  TempDir tmp;
  platform::memory::MemoryPlatform memory;
  platform::Platform ports = memory.ports();
  boot_guard::DataFolder data{memory.folders, memory.clock, "com.queltmail.desk"};
};

}  // namespace quelt::testing
