#pragma once
// A device on fakes: the in-memory credential store, a deterministic random source, file
// operations that can be made to fail, and a data folder in a fresh temporary folder.
// Warnings logged while the fixture lives are collected (and checked for secrets by the tests).

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "boot_guard/data_folder.hpp"
#include "device/storage/device_context.hpp"
#include "platform/memory/credential_store_memory.hpp"
#include "platform/memory/memory_platform.hpp"
#include "platform/memory/random_memory.hpp"
#include "support/faulty_file_ops.hpp"
#include "support/read_file.hpp"
#include "support/temp_dir.hpp"
#include "util/diagnostics.hpp"

namespace quelt::device::testing {

inline constexpr const char* kService = "com.queltmail.desk";

class DeviceFixture : public ::testing::Test {
 protected:
  DeviceFixture() {
    folders_.local = temp_.path() / "local";
    diagnostics::set_sink_for_testing([this](std::string_view message, std::string_view error) {
      warnings_.push_back(std::string(message) + (error.empty() ? "" : ": ") + std::string(error));
    });
  }
  ~DeviceFixture() override { diagnostics::set_sink_for_testing({}); }

  // The data folder (created on first use by the code under test).
  std::filesystem::path folder() const { return temp_.path() / "local" / kService; }
  std::filesystem::path file(const std::string& name) const { return folder() / name; }
  void write(const std::string& name, const std::string& content) {
    std::filesystem::create_directories(folder());
    std::ofstream(file(name), std::ios::binary) << content;
  }
  std::string read(const std::string& name) const { return quelt::testing::read_file(file(name)); }
  bool exists(const std::string& name) const {
    std::error_code ec;
    return std::filesystem::symlink_status(file(name), ec).type() !=
           std::filesystem::file_type::not_found;
  }
  // Names in the data folder, sorted.
  std::vector<std::string> listing() const { return quelt::testing::folder_names(folder()); }

  quelt::testing::TempDir temp_;
  platform::memory::MemoryFolders folders_;
  platform::memory::MemoryClock clock_;
  boot_guard::DataFolder data_{folders_, clock_, kService};
  platform::memory::MemoryCredentialStore store_;
  platform::memory::MemoryRandom random_;
  quelt::testing::FaultyFileOps files_;
  DeviceContext device_{store_, kService, data_, random_, files_};
  std::vector<std::string> warnings_;
};

}  // namespace quelt::device::testing
