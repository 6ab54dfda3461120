// Many threads setting, replacing and removing tokens of different accounts at once: every
// read-modify-write of the one file runs under the lock, so no change is lost.

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "device/crypto/sealed_record.hpp"
#include "device/refresh_tokens/refresh_tokens.hpp"
#include "device/storage/device_fixture.hpp"

namespace quelt::device {
namespace {

class RefreshTokensConcurrencyTest : public testing::DeviceFixture {
 protected:
  RefreshTokens tokens_{device_};
};

TEST_F(RefreshTokensConcurrencyTest, NoEntryIsLostWhenManyThreadsChangeTheMapAtOnce) {
  constexpr int kThreads = 8;
  constexpr int kAccountsPerThread = 4;
  constexpr int kRounds = 4;
  ASSERT_TRUE(tokens_.set("bystander", SecretString("stays")));

  std::atomic<int> failures{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread calls through the page guard from a main window of its own.
      platform::memory::MemoryWindow window("main");
      while (!go.load()) {
        std::this_thread::yield();
      }
      for (int round = 0; round < kRounds; ++round) {
        for (int a = 0; a < kAccountsPerThread; ++a) {
          const std::string id = "t" + std::to_string(t) + "-a" + std::to_string(a);
          const std::string token = id + "-r" + std::to_string(round);
          if (!tokens_.device_set(window, id, SecretString(token))) ++failures;
          auto read = tokens_.device_get(window, id);
          if (!read || !*read || (*read)->view() != token) ++failures;
        }
        // Odd accounts go again at the end of every round but the last.
        if (round + 1 < kRounds) {
          for (int a = 1; a < kAccountsPerThread; a += 2) {
            const std::string id = "t" + std::to_string(t) + "-a" + std::to_string(a);
            if (!tokens_.device_remove(window, id)) ++failures;
          }
        }
      }
      // Finally every third account leaves for good.
      for (int a = 0; a < kAccountsPerThread; a += 3) {
        const std::string id = "t" + std::to_string(t) + "-a" + std::to_string(a);
        if (!tokens_.device_remove(window, id)) ++failures;
      }
    });
  }
  go = true;
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(failures.load(), 0);

  auto key = load_wrap_key(device_);
  ASSERT_TRUE(key && *key);
  auto map = read_refresh_tokens(device_, **key);
  ASSERT_TRUE(map) << map.error().text;
  RefreshTokenMap expected;
  expected.insert_or_assign("bystander", SecretString("stays"));
  for (int t = 0; t < kThreads; ++t) {
    for (int a = 0; a < kAccountsPerThread; ++a) {
      if (a % 3 == 0) continue;
      const std::string id = "t" + std::to_string(t) + "-a" + std::to_string(a);
      expected.insert_or_assign(id, SecretString(id + "-r" + std::to_string(kRounds - 1)));
    }
  }
  ASSERT_EQ(map->size(), expected.size());
  for (const auto& [id, token] : expected) {
    const auto found = map->find(id);
    ASSERT_NE(found, map->end()) << id;
    EXPECT_EQ(found->second.view(), token.view()) << id;
  }
  EXPECT_EQ(listing(), std::vector<std::string>{"auth_refresh.bin"});
}

// Clearing while others write: every state the file passes through is whole, and after the
// last clear nothing is left.
TEST_F(RefreshTokensConcurrencyTest, ClearsAmongWritesLeaveAWholeFileOrNone) {
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        const std::string id = "w" + std::to_string(t);
        if (!tokens_.set(id, SecretString("v" + std::to_string(i)))) ++failures;
        if (t == 0 && i % 5 == 0 && !tokens_.clear()) ++failures;
        // A read never meets a half-written file.
        auto read = tokens_.get(id);
        if (!read) ++failures;
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(failures.load(), 0);
  ASSERT_TRUE(tokens_.clear());
  EXPECT_TRUE(listing().empty());
}

}  // namespace
}  // namespace quelt::device
