#pragma once
// The single-instance port's contract, written once and run on every real backend (Linux: a
// lock file and a Unix socket; Windows: a named mutex and a named pipe, under wine). A backend
// makes instances that share one scope (a folder, a name) given by the test, so that tests do
// not meet the user's own running program.
//
// What is held: the first claim is the running instance; a later launch hands over its
// arguments (any bytes) and working folder, which arrive once, on the event loop, in a call of
// the running instance's callback; many launches at once each arrive once; after a release the
// next launch runs on its own; and two launches started at any moment of each other's start
// end with exactly one running instance that receives the other.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/event_loop.hpp"
#include "platform/single_instance.hpp"

namespace quelt::testing {

// An event loop whose tasks a test runs when it wants them.
class ContractLoop final : public platform::EventLoop {
 public:
  void post(std::function<void()> task) override {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      tasks_.push_back(std::move(task));
    }
    posted_.notify_all();
  }
  bool on_main_thread() override { return true; }
  // Runs the next task; false when none arrives within `patience`.
  bool run_one(std::chrono::milliseconds patience = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> hold(mutex_);
    if (!posted_.wait_for(hold, patience, [this] { return !tasks_.empty(); })) return false;
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    hold.unlock();
    task();
    return true;
  }
  std::size_t waiting() {
    std::lock_guard<std::mutex> hold(mutex_);
    return tasks_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> tasks_;
};

struct SingleInstanceBackend {
  const char* name;
  // A fresh scope for one test (the backend's own form: a folder, a name).
  std::string (*new_scope)();
  std::unique_ptr<platform::SingleInstance> (*make)(platform::EventLoop& loop,
                                                    const std::string& scope);
};

inline std::string single_instance_backend_name(
    const ::testing::TestParamInfo<SingleInstanceBackend>& param) {
  return param.param.name;
}

class SingleInstanceContract : public ::testing::TestWithParam<SingleInstanceBackend> {
 protected:
  using Role = platform::SingleInstance::Role;
  struct Launch {
    std::vector<platform::OsString> args;
    std::string cwd;
  };

  SingleInstanceContract() : scope_(GetParam().new_scope()) {}

  std::unique_ptr<platform::SingleInstance> make(platform::EventLoop& loop) {
    return GetParam().make(loop, scope_);
  }
  // A callback that keeps what arrives.
  std::function<void(std::vector<platform::OsString>, std::string)> keep() {
    return [this](std::vector<platform::OsString> args, std::string cwd) {
      received_.push_back(Launch{std::move(args), std::move(cwd)});
    };
  }
  static std::function<void(std::vector<platform::OsString>, std::string)> never() {
    return [](auto, auto) { ADD_FAILURE() << "a launch that hands over never receives one"; };
  }

  std::string scope_;
  std::vector<Launch> received_;
};

TEST_P(SingleInstanceContract, ALaterLaunchHandsOverItsArgumentsAndFolderOnce) {
  ContractLoop loop;
  auto first = make(loop);
  auto role = first->claim_or_forward({"quelt-mail"}, "/first", keep());
  ASSERT_TRUE(role) << role.error().text;
  ASSERT_EQ(*role, Role::kPrimary);

  const std::vector<std::vector<platform::OsString>> launches = {
      {"quelt-mail"},
      {"quelt-mail", "mailto:someone@quelt.invalid?subject=caf%C3%A9"},
      {"C:\\Program Files\\Quelt Mail\\quelt.exe", "", "--autostart",
       "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"quelt-mail", std::string("a\0b", 3), "\xED\xA0\x80", std::string(20000, 'x')},
  };
  for (std::size_t i = 0; i < launches.size(); ++i) {
    SCOPED_TRACE("launch " + std::to_string(i));
    ContractLoop unused;
    auto later = make(unused);
    const std::string cwd = i % 2 == 0 ? "/home/\xC3\xBC/" + std::to_string(i) : std::string();
    auto handed = later->claim_or_forward(launches[i], cwd, never());
    ASSERT_TRUE(handed) << handed.error().text;
    EXPECT_EQ(*handed, Role::kHandedOver);
    ASSERT_TRUE(loop.run_one());
    ASSERT_EQ(received_.size(), i + 1);
    EXPECT_EQ(received_.back().args, launches[i]);
    EXPECT_EQ(received_.back().cwd, cwd);
    EXPECT_EQ(unused.waiting(), 0U);
  }
  EXPECT_FALSE(loop.run_one(std::chrono::milliseconds(100))) << "a launch arrived twice";
  first->release();
}

TEST_P(SingleInstanceContract, ManyLaunchesAtOnceEachArriveOnce) {
  ContractLoop loop;
  auto first = make(loop);
  ASSERT_EQ(first->claim_or_forward({"quelt-mail"}, "", keep()), Role::kPrimary);
  constexpr int kLaunches = 12;
  std::vector<std::thread> threads;
  std::vector<Result<Role>> roles(kLaunches, fail("not run"));
  for (int i = 0; i < kLaunches; ++i) {
    threads.emplace_back([&, i] {
      ContractLoop unused;
      auto later = make(unused);
      roles[static_cast<std::size_t>(i)] =
          later->claim_or_forward({"quelt-mail", "launch " + std::to_string(i)}, "", never());
    });
  }
  std::set<std::string> arrived;
  for (int i = 0; i < kLaunches; ++i) {
    ASSERT_TRUE(loop.run_one()) << "only " << i << " launches arrived";
    ASSERT_EQ(received_.back().args.size(), 2U);
    EXPECT_TRUE(arrived.insert(received_.back().args[1]).second) << received_.back().args[1];
  }
  for (auto& thread : threads) thread.join();
  for (const auto& role : roles) {
    ASSERT_TRUE(role) << role.error().text;
    EXPECT_EQ(*role, Role::kHandedOver);
  }
  EXPECT_EQ(arrived.size(), static_cast<std::size_t>(kLaunches));
  first->release();
}

TEST_P(SingleInstanceContract, AfterAReleaseTheNextLaunchRunsOnItsOwn) {
  ContractLoop loop;
  auto first = make(loop);
  ASSERT_EQ(first->claim_or_forward({"quelt-mail"}, "", keep()), Role::kPrimary);
  first->release();
  first->release();  // idempotent

  ContractLoop next_loop;
  auto next = make(next_loop);
  ASSERT_EQ(next->claim_or_forward({"quelt-mail"}, "", keep()), Role::kPrimary);
  ContractLoop unused;
  auto later = make(unused);
  ASSERT_EQ(later->claim_or_forward({"quelt-mail", "x"}, "", never()), Role::kHandedOver);
  ASSERT_TRUE(next_loop.run_one());
  EXPECT_FALSE(loop.run_one(std::chrono::milliseconds(50)));
  next->release();
}

// Two launches, the second started at a different moment of the first one's start in each
// round: whichever wins is the one running instance and receives the other exactly once.
TEST_P(SingleInstanceContract, TwoLaunchesAtAnyMomentEndWithOneRunningInstance) {
  constexpr int kRounds = 24;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ContractLoop loops[2];
    std::unique_ptr<platform::SingleInstance> instances[2] = {make(loops[0]), make(loops[1])};
    Result<Role> roles[2] = {fail("not run"), fail("not run")};
    std::vector<Launch> got[2];
    const auto run = [&](int which) {
      roles[which] = instances[which]->claim_or_forward(
          {"quelt-mail", "launch " + std::to_string(which)}, "",
          [&got, which](std::vector<platform::OsString> args, std::string cwd) {
            got[which].push_back(Launch{std::move(args), std::move(cwd)});
          });
    };
    std::thread early([&] { run(0); });
    std::this_thread::sleep_for(std::chrono::microseconds(250 * (round % 12)));
    std::thread late([&] { run(1); });
    early.join();
    late.join();
    ASSERT_TRUE(roles[0]) << roles[0].error().text;
    ASSERT_TRUE(roles[1]) << roles[1].error().text;
    const int primary = *roles[0] == Role::kPrimary ? 0 : 1;
    const int other = 1 - primary;
    ASSERT_EQ(*roles[primary], Role::kPrimary);
    ASSERT_EQ(*roles[other], Role::kHandedOver);
    ASSERT_TRUE(loops[primary].run_one());
    ASSERT_EQ(got[primary].size(), 1U);
    EXPECT_EQ(got[primary][0].args.back(), "launch " + std::to_string(other));
    EXPECT_TRUE(got[other].empty());
    instances[0]->release();
    instances[1]->release();
  }
}

}  // namespace quelt::testing
