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

// A fresh service name per test, so that entries of one test never meet another's.
std::string fresh_service() {
  static int counter = 0;
  return "com.queltmail.desk.test-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

std::string text_of(const Result<std::optional<SecretString>>& read) {
  if (!read) return "error: " + read.error().text;
  if (!*read) return "<not found>";
  return std::string((*read)->view());
}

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
};

struct SecretServiceBackend {
  linux_adapter::SecretServiceCredentialStore store{kSchema};
  Status lock() { return g_keyring->lock(); }
  Status unlock() { return g_keyring->unlock(); }
  static std::optional<std::string> unusable() {
    if (g_keyring) return std::nullopt;
    return g_keyring_problem;
  }
};

template <class Backend>
class CredentialStoreContract : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto problem = Backend::unusable()) {
      if (g_no_session && std::getenv("CI") == nullptr) {
        GTEST_SKIP() << *problem;
      }
      FAIL() << *problem;
    }
  }
  void TearDown() override {
    if (!Backend::unusable()) {
      (void)backend_.unlock();
    }
  }

  CredentialStore& store() { return backend_.store; }

  Backend backend_;
  const std::string service_ = fresh_service();
};

using Backends = ::testing::Types<MemoryBackend, SecretServiceBackend>;
TYPED_TEST_SUITE(CredentialStoreContract, Backends);

TYPED_TEST(CredentialStoreContract, AMissingEntryIsNotFoundAndDeletingItIsNoError) {
  EXPECT_EQ(text_of(this->store().read(this->service_, "nobody")), "<not found>");
  auto removed = this->store().remove(this->service_, "nobody");
  ASSERT_TRUE(removed) << removed.error().text;
  EXPECT_FALSE(*removed);
}

TYPED_TEST(CredentialStoreContract, WriteReplaceAndRemoveOneEntry) {
  auto& store = this->store();
  ASSERT_TRUE(store.write(this->service_, "user-a", "first label", SecretString("one")));
  EXPECT_EQ(text_of(store.read(this->service_, "user-a")), "one");
  ASSERT_TRUE(store.write(this->service_, "user-a", "second label", SecretString("two")));
  EXPECT_EQ(text_of(store.read(this->service_, "user-a")), "two");

  auto removed = store.remove(this->service_, "user-a");
  ASSERT_TRUE(removed) << removed.error().text;
  EXPECT_TRUE(*removed);
  EXPECT_EQ(text_of(store.read(this->service_, "user-a")), "<not found>");
  removed = store.remove(this->service_, "user-a");
  ASSERT_TRUE(removed);
  EXPECT_FALSE(*removed);
}

TYPED_TEST(CredentialStoreContract, EntriesAreKeptApartByServiceAndUser) {
  auto& store = this->store();
  const std::string other_service = fresh_service();
  // Names that a careless backend could confuse: prefixes, quotes, wildcards, other scripts.
  const std::vector<std::string> users{"auth-csrf-v1", "auth-csrf-v", "auth-csrf-v1 ", "*",
                                       "a'b\"c;d%s",   "ünï-cødé"};
  for (const auto& user : users) {
    ASSERT_TRUE(store.write(this->service_, user, "label", SecretString("value of " + user)));
  }
  ASSERT_TRUE(store.write(other_service, users[0], "label", SecretString("other service")));
  for (const auto& user : users) {
    EXPECT_EQ(text_of(store.read(this->service_, user)), "value of " + user);
  }
  EXPECT_EQ(text_of(store.read(other_service, users[0])), "other service");
  ASSERT_TRUE(store.remove(this->service_, users[0]));
  EXPECT_EQ(text_of(store.read(other_service, users[0])), "other service");
  EXPECT_EQ(text_of(store.read(this->service_, users[1])), "value of " + users[1]);
  for (const auto& user : users) (void)store.remove(this->service_, user);
  (void)store.remove(other_service, users[0]);
}

TYPED_TEST(CredentialStoreContract, SecretsComeBackByteForByte) {
  const std::vector<std::string> secrets{
      "x",
      "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8",  // a wrap key's text
      std::string("nul\0inside", 10),
      "ünïcødé 🔑 \t\r\n'\"\\",
      std::string(8192, 'v'),
  };
  for (const auto& secret : secrets) {
    ASSERT_TRUE(this->store().write(this->service_, "shape", "label", SecretString(secret)));
    auto read = this->store().read(this->service_, "shape");
    ASSERT_TRUE(read && *read) << text_of(read);
    EXPECT_TRUE((*read)->equals(secret)) << "length " << secret.size();
  }
  (void)this->store().remove(this->service_, "shape");
}

TYPED_TEST(CredentialStoreContract, ASecretThatIsNotTextIsAnError) {
  ASSERT_TRUE(this->store().write(this->service_, "bytes", "label", SecretString("\xff\xfe\x00")));
  auto read = this->store().read(this->service_, "bytes");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().text, kStoreSecretNotText);
  (void)this->store().remove(this->service_, "bytes");
}

TYPED_TEST(CredentialStoreContract, ANameWithANulCharacterIsRefused) {
  const std::string user("auth\0other", 10);
  auto written = this->store().write(this->service_, user, "label", SecretString("v"));
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().text.starts_with(kStoreFailurePrefix)) << written.error().text;
  EXPECT_FALSE(this->store().read(this->service_, user));
  EXPECT_FALSE(this->store().remove(this->service_, user));
  EXPECT_EQ(text_of(this->store().read(this->service_, "auth")), "<not found>");
}

// The failure that would destroy data if it were answered "not found".
TYPED_TEST(CredentialStoreContract, ALockedStoreIsAnErrorNeverNotFound) {
  auto& store = this->store();
  ASSERT_TRUE(store.write(this->service_, "kept", "label", SecretString("precious")));
  ASSERT_TRUE(this->backend_.lock());

  const auto expect_unreachable = [](const Error& error) {
    EXPECT_EQ(error.kind, ErrorKind::kUnavailable);
    EXPECT_TRUE(error.text.starts_with(kStoreUnreachablePrefix)) << error.text;
    EXPECT_EQ(error.text.find("precious"), std::string::npos);
  };
  for (const char* user : {"kept", "never-written"}) {
    auto read = store.read(this->service_, user);
    ASSERT_FALSE(read) << user << ": " << text_of(read);
    expect_unreachable(read.error());
    auto removed = store.remove(this->service_, user);
    ASSERT_FALSE(removed) << user;
    expect_unreachable(removed.error());
  }
  auto written = store.write(this->service_, "kept", "label", SecretString("replacement"));
  ASSERT_FALSE(written);
  expect_unreachable(written.error());

  ASSERT_TRUE(this->backend_.unlock());
  EXPECT_EQ(text_of(store.read(this->service_, "kept")), "precious");
  EXPECT_EQ(text_of(store.read(this->service_, "never-written")), "<not found>");
  (void)store.remove(this->service_, "kept");
}

// Many calls in a row, as a session of the program makes them: nothing leaks, drifts or
// mixes up entries.
TYPED_TEST(CredentialStoreContract, ManyCallsInARow) {
  auto& store = this->store();
  const auto started = std::chrono::steady_clock::now();
  constexpr int kRounds = 1000;
  for (int round = 0; round < kRounds; ++round) {
    const std::string user = round % 2 == 0 ? "auth-access-token-v1" : "auth-csrf-v1";
    const std::string secret =
        "token-" + std::to_string(round) + std::string(static_cast<std::size_t>(round % 97), 't');
    ASSERT_TRUE(store.write(this->service_, user, "label", SecretString(secret))) << round;
    auto read = store.read(this->service_, user);
    ASSERT_TRUE(read && *read && (*read)->equals(secret)) << round << ": " << text_of(read);
    if (round % 3 == 0) {
      auto removed = store.remove(this->service_, user);
      ASSERT_TRUE(removed && *removed) << round;
    }
  }
  (void)store.remove(this->service_, "auth-access-token-v1");
  (void)store.remove(this->service_, "auth-csrf-v1");
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  std::printf("%d rounds (%d calls) in %lld ms\n", kRounds, kRounds * 2 + kRounds / 3,
              static_cast<long long>(elapsed.count()));
}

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
