#pragma once
// The credential store's promises, written once and held against every backend (the in-memory
// fake, the Secret Service, Credential Manager). Above all: a store that is locked or cannot be
// reached is an error, never "not found".
//
// A backend type for the suite provides:
//   CredentialStore store;                       the store under test
//   static std::optional<std::string> unusable(); why the store cannot be reached in this run
//   static bool may_skip_unusable();             whether that skips (instead of failing)
//   static std::optional<std::string> cannot_lock(); why a test cannot lock this store
//   Status lock(); Status unlock();              lock and unlock the store, when it can be
//   Status plant_non_text(service, user);        stores a secret that is not text
//   static constexpr std::size_t kLongSecretBytes;  the longest secret the store keeps
// and the suite is instantiated with INSTANTIATE_TYPED_TEST_SUITE_P(<Name>,
// CredentialStoreContract, <types>).

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/credential_store.hpp"

namespace quelt::platform {
namespace contract {

// A fresh service name per test, so that entries of one test never meet another's.
inline std::string fresh_service() {
  static int counter = 0;
  static const auto run = std::chrono::steady_clock::now().time_since_epoch().count();
  return "com.queltmail.desk.test-" + std::to_string(run % 1000000007) + "-" +
         std::to_string(++counter);
}

inline std::string text_of(const Result<std::optional<SecretString>>& read) {
  if (!read) return "error: " + read.error().text;
  if (!*read) return "<not found>";
  return std::string((*read)->view());
}

}  // namespace contract

template <class Backend>
class CredentialStoreContract : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto problem = Backend::unusable()) {
      if (Backend::may_skip_unusable()) {
        GTEST_SKIP() << *problem;
      }
      FAIL() << *problem;
    }
  }
  void TearDown() override {
    if (!Backend::unusable() && !Backend::cannot_lock()) {
      (void)backend_.unlock();
    }
  }

  CredentialStore& store() { return backend_.store; }

  Backend backend_;
  const std::string service_ = contract::fresh_service();
};

TYPED_TEST_SUITE_P(CredentialStoreContract);

TYPED_TEST_P(CredentialStoreContract, AMissingEntryIsNotFoundAndDeletingItIsNoError) {
  EXPECT_EQ(contract::text_of(this->store().read(this->service_, "nobody")), "<not found>");
  auto removed = this->store().remove(this->service_, "nobody");
  ASSERT_TRUE(removed) << removed.error().text;
  EXPECT_FALSE(*removed);
}

TYPED_TEST_P(CredentialStoreContract, WriteReplaceAndRemoveOneEntry) {
  auto& store = this->store();
  ASSERT_TRUE(store.write(this->service_, "user-a", "first label", SecretString("one")));
  EXPECT_EQ(contract::text_of(store.read(this->service_, "user-a")), "one");
  ASSERT_TRUE(store.write(this->service_, "user-a", "second label", SecretString("two")));
  EXPECT_EQ(contract::text_of(store.read(this->service_, "user-a")), "two");

  auto removed = store.remove(this->service_, "user-a");
  ASSERT_TRUE(removed) << removed.error().text;
  EXPECT_TRUE(*removed);
  EXPECT_EQ(contract::text_of(store.read(this->service_, "user-a")), "<not found>");
  removed = store.remove(this->service_, "user-a");
  ASSERT_TRUE(removed);
  EXPECT_FALSE(*removed);
}

TYPED_TEST_P(CredentialStoreContract, EntriesAreKeptApartByServiceAndUser) {
  auto& store = this->store();
  const std::string other_service = contract::fresh_service();
  // Names that a careless backend could confuse: prefixes, quotes, wildcards, other scripts.
  const std::vector<std::string> users{"auth-csrf-v1", "auth-csrf-v", "auth-csrf-v1 ", "*",
                                       "a'b\"c;d%s",   "ünï-cødé"};
  for (const auto& user : users) {
    ASSERT_TRUE(store.write(this->service_, user, "label", SecretString("value of " + user)));
  }
  ASSERT_TRUE(store.write(other_service, users[0], "label", SecretString("other service")));
  for (const auto& user : users) {
    EXPECT_EQ(contract::text_of(store.read(this->service_, user)), "value of " + user);
  }
  EXPECT_EQ(contract::text_of(store.read(other_service, users[0])), "other service");
  ASSERT_TRUE(store.remove(this->service_, users[0]));
  EXPECT_EQ(contract::text_of(store.read(other_service, users[0])), "other service");
  EXPECT_EQ(contract::text_of(store.read(this->service_, users[1])), "value of " + users[1]);
  for (const auto& user : users) (void)store.remove(this->service_, user);
  (void)store.remove(other_service, users[0]);
}

TYPED_TEST_P(CredentialStoreContract, SecretsComeBackByteForByte) {
  const std::vector<std::string> secrets{
      "x",
      "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8",  // a wrap key's text
      std::string("nul\0inside", 10),
      "ünïcødé 🔑 \t\r\n'\"\\",
      std::string(TypeParam::kLongSecretBytes, 'v'),
  };
  for (const auto& secret : secrets) {
    ASSERT_TRUE(this->store().write(this->service_, "shape", "label", SecretString(secret)))
        << "length " << secret.size();
    auto read = this->store().read(this->service_, "shape");
    ASSERT_TRUE(read && *read) << contract::text_of(read);
    EXPECT_TRUE((*read)->equals(secret)) << "length " << secret.size();
  }
  (void)this->store().remove(this->service_, "shape");
}

TYPED_TEST_P(CredentialStoreContract, ASecretThatIsNotTextIsAnError) {
  ASSERT_TRUE(this->backend_.plant_non_text(this->service_, "bytes"));
  auto read = this->store().read(this->service_, "bytes");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().text, kStoreSecretNotText);
  auto removed = this->store().remove(this->service_, "bytes");
  ASSERT_TRUE(removed);
  EXPECT_TRUE(*removed);
}

TYPED_TEST_P(CredentialStoreContract, ANameWithANulCharacterIsRefused) {
  const std::string user("auth\0other", 10);
  auto written = this->store().write(this->service_, user, "label", SecretString("v"));
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().text.starts_with(kStoreFailurePrefix)) << written.error().text;
  EXPECT_FALSE(this->store().read(this->service_, user));
  EXPECT_FALSE(this->store().remove(this->service_, user));
  EXPECT_EQ(contract::text_of(this->store().read(this->service_, "auth")), "<not found>");
}

// The failure that would destroy data if it were answered "not found".
TYPED_TEST_P(CredentialStoreContract, ALockedStoreIsAnErrorNeverNotFound) {
  if (auto reason = TypeParam::cannot_lock()) {
    GTEST_SKIP() << *reason;
  }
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
    ASSERT_FALSE(read) << user << ": " << contract::text_of(read);
    expect_unreachable(read.error());
    auto removed = store.remove(this->service_, user);
    ASSERT_FALSE(removed) << user;
    expect_unreachable(removed.error());
  }
  auto written = store.write(this->service_, "kept", "label", SecretString("replacement"));
  ASSERT_FALSE(written);
  expect_unreachable(written.error());

  ASSERT_TRUE(this->backend_.unlock());
  EXPECT_EQ(contract::text_of(store.read(this->service_, "kept")), "precious");
  EXPECT_EQ(contract::text_of(store.read(this->service_, "never-written")), "<not found>");
  (void)store.remove(this->service_, "kept");
}

// Many calls in a row, as a session of the program makes them: nothing leaks, drifts or
// mixes up entries.
TYPED_TEST_P(CredentialStoreContract, ManyCallsInARow) {
  auto& store = this->store();
  const auto started = std::chrono::steady_clock::now();
  constexpr int kRounds = 1000;
  for (int round = 0; round < kRounds; ++round) {
    const std::string user = round % 2 == 0 ? "auth-access-token-v1" : "auth-csrf-v1";
    const std::string secret =
        "token-" + std::to_string(round) + std::string(static_cast<std::size_t>(round % 97), 't');
    ASSERT_TRUE(store.write(this->service_, user, "label", SecretString(secret))) << round;
    auto read = store.read(this->service_, user);
    ASSERT_TRUE(read && *read && (*read)->equals(secret))
        << round << ": " << contract::text_of(read);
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

REGISTER_TYPED_TEST_SUITE_P(CredentialStoreContract, AMissingEntryIsNotFoundAndDeletingItIsNoError,
                            WriteReplaceAndRemoveOneEntry, EntriesAreKeptApartByServiceAndUser,
                            SecretsComeBackByteForByte, ASecretThatIsNotTextIsAnError,
                            ANameWithANulCharacterIsRefused, ALockedStoreIsAnErrorNeverNotFound,
                            ManyCallsInARow);

}  // namespace quelt::platform
