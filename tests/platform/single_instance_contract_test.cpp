// The single-instance contract over the Linux backend: each test's instances share a fresh
// private folder.

#include "support/single_instance_contract.hpp"

#include <sys/stat.h>

#include <random>

#include "platform/linux/single_instance_linux.hpp"

namespace quelt::testing {
namespace {

// The folders the tests made, removed when the program ends.
class Folders {
 public:
  Folders() = default;
  // A copy would hold the same paths and delete the folders a second time, perhaps while still in
  // use.
  Folders(const Folders&) = delete;
  Folders& operator=(const Folders&) = delete;
  ~Folders() {
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    std::error_code ignored;
    for (const auto& folder : made_) std::filesystem::remove_all(folder, ignored);
  }
  std::string make() {
    // Two random numbers in the name keep test programs that run side by side out of each other's
    // folders.
    std::random_device seed;
    const auto folder = std::filesystem::temp_directory_path() /
                        ("quelt-instance-" + std::to_string(seed()) + std::to_string(seed()));
    std::filesystem::create_directories(folder);
    ::chmod(folder.c_str(), 0700);
    made_.push_back(folder);
    return folder.string();
  }

 private:
  std::vector<std::filesystem::path> made_;
};

std::string new_folder() {
  // Built on the first call and destroyed at normal program exit, so a folder outlives the test
  // that asked for it.
  static Folders folders;
  return folders.make();
}

std::unique_ptr<platform::SingleInstance> make_unix(platform::EventLoop& loop,
                                                    const std::string& folder) {
  return std::make_unique<platform::linux_adapter::UnixSingleInstance>(loop, folder);
}

INSTANTIATE_TEST_SUITE_P(Backends, SingleInstanceContract,
                         ::testing::Values(SingleInstanceBackend{"linux", &new_folder, &make_unix}),
                         single_instance_backend_name);

}  // namespace
}  // namespace quelt::testing
