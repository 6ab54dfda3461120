// The registry's promises, held against every backend: the in-memory fake and the Linux store.

#include <gtest/gtest.h>

#include <memory>

#include "platform/linux/processes_linux.hpp"
#include "platform/linux/registry_linux.hpp"
#include "platform/memory/registry_memory.hpp"
#include "platform/registry_contract.hpp"
#include "platform/registry_values.hpp"
#include "support/temp_dir.hpp"

namespace quelt::platform {
namespace {

// Owns the one in-memory store; what make() returns are thin handles that forward to it, so the
// backend has to outlive them. The fixture's member order sees to that.
struct MemoryBackend {
  std::unique_ptr<Registry> make() {
    // Every "instance" is the same store, as every process sees one registry.
    return std::make_unique<SharedMemoryRegistry>(registry);
  }

  // A second handle on the one fake.
  class SharedMemoryRegistry final : public Registry {
   public:
    explicit SharedMemoryRegistry(memory::MemoryRegistry& target) : target_(target) {}
    Result<std::unique_ptr<RegistryKey>> open_key(std::string_view path, Access access) override {
      return target_.open_key(path, access);
    }
    Result<std::unique_ptr<RegistryKey>> create_key(std::string_view path) override {
      return target_.create_key(path);
    }
    void notify_association_changed() override { target_.notify_association_changed(); }

   private:
    // A reference, not a copy: with a copy, a second handle would not see the first one's writes.
    memory::MemoryRegistry& target_;
  };

  // Both backends answer with Windows error texts, so the suite compares the same wording on
  // Linux.
  static std::string error_text(std::uint32_t code) { return windows_error_text(code); }

  memory::MemoryRegistry registry;
};

struct LinuxBackend {
  // Each call builds a separate LinuxRegistry over the same folder, so two handles from one
  // backend have only that folder and the processes object in common. All paths lie under the
  // temporary folder, which keeps the tests away from the user's own settings.
  std::unique_ptr<Registry> make() {
    linux_adapter::LinuxRegistryOptions options;
    options.store_folder = tmp.path() / "config" / "com.queltmail.desk";
    options.places.data_home = tmp.path() / "data";
    options.places.config_home = tmp.path() / "config";
    options.places.identifier = "com.queltmail.desk";
    options.places.product_name = "Quelt Mail";
    options.places.mailto_prog_id = "QueltMail.Url.mailto";
    return std::make_unique<linux_adapter::LinuxRegistry>(std::move(options), processes);
  }

  static std::string error_text(std::uint32_t code) { return windows_error_text(code); }

  quelt::testing::TempDir tmp;
  linux_adapter::LinuxProcesses processes;
};

using Backends = ::testing::Types<MemoryBackend, LinuxBackend>;
// The tests are named by position in the list: Linux/RegistryContract/0 is the in-memory fake and
// /1 the Linux store, so reordering the types changes what a test filter selects.
INSTANTIATE_TYPED_TEST_SUITE_P(Linux, RegistryContract, Backends);

}  // namespace
}  // namespace quelt::platform
