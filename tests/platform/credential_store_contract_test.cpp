// The credential store's promises, held against every backend: the in-memory fake and the
// Secret Service (a real gnome-keyring-daemon on a private session bus that this program
// starts for itself). Above all: a store that is locked or cannot be reached is an error,
// never "not found".

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/credential_store.hpp"
#include "platform/credential_store_contract.hpp"
#include "platform/linux/credential_store_linux.hpp"
#include "platform/memory/credential_store_memory.hpp"
#include "platform/test_keyring.hpp"
#include "support/temp_dir.hpp"

namespace quelt::platform {
namespace {

constexpr const char* kPrivateBusMarker = "QUELT_CREDENTIAL_TEST_BUS";
constexpr const char* kWithoutServiceFlag = "--without-secret-service";
constexpr const char* kSchema = "com.queltmail.desk.test.Credential";

// Set by main(): the running keyring, or why there is none.
std::unique_ptr<testing::TestKeyring> g_keyring;
std::filesystem::path g_keyring_home;
std::string g_keyring_problem;
bool g_no_session = false;

using contract::fresh_service;
using contract::text_of;

struct MemoryBackend {
  memory::MemoryCredentialStore store;
  Status lock() {
    store.locked = true;
    return {};
  }
  Status unlock() {
    store.locked = false;
    return {};
  }
  static std::optional<std::string> unusable() { return std::nullopt; }
  static bool may_skip_unusable() { return false; }
  static std::optional<std::string> cannot_lock() { return std::nullopt; }
  Status plant_non_text(std::string_view service, std::string_view user) {
    return store.write(service, user, "label", SecretString("\xff\xfe\x00"));
  }
  static constexpr std::size_t kLongSecretBytes = 8192;
};

struct SecretServiceBackend {
  linux_adapter::SecretServiceCredentialStore store{kSchema};
  Status lock() { return g_keyring->lock(); }
  Status unlock() { return g_keyring->unlock(); }
  static std::optional<std::string> unusable() {
    if (g_keyring) return std::nullopt;
    return g_keyring_problem;
  }
  static bool may_skip_unusable() { return g_no_session && std::getenv("CI") == nullptr; }
  static std::optional<std::string> cannot_lock() { return std::nullopt; }
  Status plant_non_text(std::string_view service, std::string_view user) {
    return store.write(service, user, "label", SecretString("\xff\xfe\x00"));
  }
  static constexpr std::size_t kLongSecretBytes = 8192;
};

using Backends = ::testing::Types<MemoryBackend, SecretServiceBackend>;
INSTANTIATE_TYPED_TEST_SUITE_P(Linux, CredentialStoreContract, Backends);

// The daemon goes away and comes back (a crash, a new login): the store's kept connection is
// stale, which may fail one call, and the next call works again.
TEST(SecretServiceRestart, TheStoreFindsARestartedDaemonAgain) {
  if (!g_keyring) {
    if (g_no_session && std::getenv("CI") == nullptr) GTEST_SKIP() << g_keyring_problem;
    FAIL() << g_keyring_problem;
  }
  linux_adapter::SecretServiceCredentialStore store(kSchema);
  const std::string service = fresh_service();
  ASSERT_TRUE(store.write(service, "survivor", "label", SecretString("kept on disk")));

  g_keyring.reset();
  auto during = store.read(service, "survivor");
  ASSERT_FALSE(during) << "a store without its daemon answered " << text_of(during);
  EXPECT_TRUE(during.error().text.starts_with(kStoreUnreachablePrefix)) << during.error().text;

  auto restarted = testing::TestKeyring::start(g_keyring_home, "keyring password of the test");
  ASSERT_TRUE(restarted) << restarted.error().text;
  g_keyring = std::move(*restarted);
  (void)store.read(service, "survivor");  // may meet the stale session once
  EXPECT_EQ(text_of(store.read(service, "survivor")), "kept on disk");
  (void)store.remove(service, "survivor");
}

// Run by main() on a private bus where no Secret Service runs and none can be started.
TEST(SecretServiceWithoutService, EveryCallIsAnErrorNeverNotFound) {
  linux_adapter::SecretServiceCredentialStore store(kSchema);
  const auto expect_unreachable = [](const Error& error) {
    EXPECT_EQ(error.kind, ErrorKind::kUnavailable);
    EXPECT_TRUE(error.text.starts_with(kStoreUnreachablePrefix)) << error.text;
  };
  auto read = store.read("com.queltmail.desk", "device-identity-wrap-v1");
  ASSERT_FALSE(read) << text_of(read);
  expect_unreachable(read.error());
  auto written = store.write("com.queltmail.desk", "x", "label", SecretString("v"));
  ASSERT_FALSE(written);
  expect_unreachable(written.error());
  auto removed = store.remove("com.queltmail.desk", "x");
  ASSERT_FALSE(removed);
  expect_unreachable(removed.error());
}

// The fake's own faults, which the real stores show only now and then.
TEST(MemoryCredentialStoreFaults, EachFaultFailsTheWayItSays) {
  memory::MemoryCredentialStore store;
  ASSERT_TRUE(store.write("s", "u", "label", SecretString("v")));

  store.fail_call = 2;  // the second call overall: the next one
  auto failed = store.read("s", "u");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "Platform secure storage failure: injected fault");
  EXPECT_EQ(text_of(store.read("s", "u")), "v");  // only the Nth call

  store.unavailable = true;
  EXPECT_EQ(text_of(store.read("s", "u")),
            "error: Couldn't access platform secure storage: no secret service on this session");
  store.unavailable = false;

  store.refuse_writes = "access denied";
  EXPECT_EQ(store.write("s", "u", "label", SecretString("w")).error().text,
            "Platform secure storage failure: access denied");
  EXPECT_EQ(text_of(store.read("s", "u")), "v");
  store.refuse_writes.reset();

  store.max_secret_bytes = 4;
  EXPECT_TRUE(store.write("s", "u", "label", SecretString("four")));
  EXPECT_EQ(store.write("s", "u", "label", SecretString("fives")).error().text,
            "Platform secure storage failure: secret too large");
  EXPECT_EQ(text_of(store.read("s", "u")), "four");

  store.corrupt_reads = "not base64 !";
  EXPECT_EQ(text_of(store.read("s", "u")), "not base64 !");
  EXPECT_EQ(text_of(store.read("s", "missing")), "<not found>");
  EXPECT_EQ(store.label_for_testing("s", "u"), "label");
}

}  // namespace
}  // namespace quelt::platform

int main(int argc, char** argv) {
  namespace platform = quelt::platform;
  namespace support = quelt::testing;
  bool without_service = false;
  for (int i = 1; i < argc; ++i) {
    without_service = without_service || std::string_view(argv[i]) == platform::kWithoutServiceFlag;
  }
  // Either replaced by the same program inside a private session bus, or told why there is none.
  const auto no_session = support::reenter_in_private_bus(argc, argv, platform::kPrivateBusMarker);

  ::testing::InitGoogleTest(&argc, argv);
  const std::string filter = GTEST_FLAG_GET(filter);
  if (without_service) {
    GTEST_FLAG_SET(filter, "SecretServiceWithoutService.*");
  } else if (filter == "*") {
    GTEST_FLAG_SET(filter, "*-SecretServiceWithoutService.*");
  }

  std::unique_ptr<support::TempDir> home;
  if (no_session) {
    platform::g_no_session = true;
    platform::g_keyring_problem = "Secret Service tests skipped: " + *no_session;
    if (without_service) {
      std::printf("%s\n", platform::g_keyring_problem.c_str());
      return std::getenv("CI") != nullptr ? 1 : 0;
    }
  } else if (!without_service) {
    home = std::make_unique<support::TempDir>();
    platform::g_keyring_home = home->path();
    auto started = support::TestKeyring::start(home->path(), "keyring password of the test");
    if (started) {
      platform::g_keyring = std::move(*started);
    } else {
      platform::g_keyring_problem = started.error().text;
    }
  }
  const int result = RUN_ALL_TESTS();
  platform::g_keyring.reset();
  return result;
}
