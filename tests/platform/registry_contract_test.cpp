// The registry's promises, held against every backend: the in-memory fake and the Linux store.

#include <gtest/gtest.h>

#include <memory>

#include "platform/linux/processes_linux.hpp"
#include "platform/linux/registry_linux.hpp"
#include "platform/memory/registry_memory.hpp"
#include "platform/registry_values.hpp"
#include "support/temp_dir.hpp"

namespace quelt::platform {
namespace {

using Access = Registry::Access;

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
    memory::MemoryRegistry& target_;
  };

  memory::MemoryRegistry registry;
};

struct LinuxBackend {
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

  quelt::testing::TempDir tmp;
  linux_adapter::LinuxProcesses processes;
};

template <class Backend>
class RegistryContract : public ::testing::Test {
 protected:
  RegistryContract() : registry_(backend_.make()) {}

  std::unique_ptr<RegistryKey> create(std::string_view path) {
    auto key = registry_->create_key(path);
    EXPECT_TRUE(key) << (key ? "" : key.error().text);
    return key ? std::move(*key) : nullptr;
  }

  Backend backend_;
  std::unique_ptr<Registry> registry_;
};

using Backends = ::testing::Types<MemoryBackend, LinuxBackend>;
TYPED_TEST_SUITE(RegistryContract, Backends);

constexpr const char* kNotFound = "The system cannot find the file specified. (0x80070002)";
constexpr const char* kDenied = "Access is denied. (0x80070005)";
constexpr const char* kBadParameter = "The parameter is incorrect. (0x80070057)";

TYPED_TEST(RegistryContract, AMissingKeyIsNotFoundUntilCreatedWithItsParents) {
  auto missing = this->registry_->open_key("Software\\Quelt Test\\A\\B", Access::kRead);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, kNotFound);
  EXPECT_EQ(missing.error().kind, ErrorKind::kNotFound);

  ASSERT_TRUE(this->create("Software\\Quelt Test\\A\\B"));
  for (const char* path : {"Software", "Software\\Quelt Test", "Software\\Quelt Test\\A",
                           "Software\\Quelt Test\\A\\B", ""}) {
    EXPECT_TRUE(this->registry_->open_key(path, Access::kRead)) << path;
  }
  // Creating an existing key opens it and keeps its values.
  auto key = this->create("Software\\Quelt Test\\A");
  ASSERT_TRUE(key->set_value("v", RegistryType::kString, registry_text_bytes("x")));
  auto again = this->create("Software\\Quelt Test\\A");
  EXPECT_EQ(registry_text(*again->query_value("v")), "x");
}

TYPED_TEST(RegistryContract, PathsAndNamesCompareWithoutLetterCase) {
  auto key = this->create("Software\\Quelt Test\\Caf\xC3\xA9 \xD0\xB6");
  ASSERT_TRUE(key->set_value("Name", RegistryType::kString, registry_text_bytes("first")));
  auto other =
      this->registry_->open_key("SOFTWARE\\quelt test\\CAF\xC3\x89 \xD0\x96", Access::kReadWrite);
  ASSERT_TRUE(other);
  EXPECT_EQ(registry_text(*(*other)->query_value("NAME")), "first");
  ASSERT_TRUE((*other)->set_value("nAmE", RegistryType::kString, registry_text_bytes("second")));
  EXPECT_EQ(registry_text(*key->query_value("name")), "second");
  ASSERT_TRUE(key->delete_value("NAME"));
  EXPECT_FALSE(key->query_value("Name"));
}

TYPED_TEST(RegistryContract, ValuesKeepTheirTypeAndBytesExactly) {
  auto key = this->create("Software\\Quelt Test");
  struct Case {
    std::string name;
    RegistryType type;
    std::vector<std::uint8_t> data;
  };
  const Case cases[] = {
      {"", RegistryType::kString, registry_text_bytes("the default value")},
      {"sz", RegistryType::kString, registry_text_bytes("\xF0\x9F\x93\xA7 mail")},
      {"expand", RegistryType::kExpandString, registry_text_bytes("%HOME%\\x")},
      {"binary", RegistryType::kBinary, {0x03, 0x00, 0xFF, 0x80}},
      {"empty", RegistryType::kBinary, {}},
      {"dword", RegistryType::kDword, {1, 0, 0, 0}},
      {"odd type", static_cast<RegistryType>(0x1234), {9}},
      {std::string("nul\0inside", 10), RegistryType::kString, {0, 0}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(key->set_value(c.name, c.type, c.data)) << c.name;
  }
  auto reader = this->registry_->open_key("Software\\Quelt Test", Access::kRead);
  ASSERT_TRUE(reader);
  for (const auto& c : cases) {
    auto value = (*reader)->query_value(c.name);
    ASSERT_TRUE(value) << c.name;
    EXPECT_EQ(value->type, c.type) << c.name;
    EXPECT_EQ(value->data, c.data) << c.name;
  }
  // Replacing a value replaces its type too.
  ASSERT_TRUE(key->set_value("sz", RegistryType::kBinary, std::vector<std::uint8_t>{7}));
  EXPECT_EQ((*reader)->query_value("sz")->type, RegistryType::kBinary);
}

TYPED_TEST(RegistryContract, MissingValuesAreNotFound) {
  auto key = this->create("Software\\Quelt Test");
  auto value = key->query_value("nothing");
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error().text, kNotFound);
  auto deleted = key->delete_value("nothing");
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().text, kNotFound);
}

TYPED_TEST(RegistryContract, AKeyOpenedForReadingCannotChangeAnything) {
  auto key = this->create("Software\\Quelt Test");
  ASSERT_TRUE(key->set_value("v", RegistryType::kString, registry_text_bytes("kept")));
  auto reader = this->registry_->open_key("Software\\Quelt Test", Access::kRead);
  ASSERT_TRUE(reader);
  auto set = (*reader)->set_value("v", RegistryType::kString, registry_text_bytes("changed"));
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().text, kDenied);
  auto deleted = (*reader)->delete_value("v");
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().text, kDenied);
  EXPECT_EQ(registry_text(*key->query_value("v")), "kept");
}

TYPED_TEST(RegistryContract, MalformedPathsAndNamesAreRefused) {
  for (std::string_view path :
       {std::string_view("\\Software"), std::string_view("Software\\"),
        std::string_view("Software\\\\Quelt"), std::string_view("Software\\\xFF")}) {
    auto created = this->registry_->create_key(path);
    ASSERT_FALSE(created) << path;
    EXPECT_EQ(created.error().text, kBadParameter);
    auto opened = this->registry_->open_key(path, Access::kRead);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().text, kBadParameter);
  }
  auto key = this->create("Software\\Quelt Test");
  auto set = key->set_value("\xC3", RegistryType::kString, registry_text_bytes("x"));
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().text, kBadParameter);
}

TYPED_TEST(RegistryContract, EveryHandleSeesEveryChangeAtOnce) {
  auto writer = this->create("Software\\Quelt Test");
  auto other_registry = this->backend_.make();
  auto reader = other_registry->open_key("Software\\Quelt Test", Access::kRead);
  ASSERT_TRUE(reader);
  for (int i = 0; i < 50; ++i) {
    const auto text = std::to_string(i);
    ASSERT_TRUE(writer->set_value("n", RegistryType::kString, registry_text_bytes(text)));
    EXPECT_EQ(registry_text(*(*reader)->query_value("n")), text);
  }
  ASSERT_TRUE(writer->delete_value("n"));
  EXPECT_FALSE((*reader)->query_value("n"));
}

}  // namespace
}  // namespace quelt::platform
