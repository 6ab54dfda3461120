#include "runtime/ordered_queue.hpp"

#include <gtest/gtest.h>

#include "support/hang_bound.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace quelt::runtime {
namespace {

using namespace std::chrono_literals;

// Jobs run one at a time, in the order of posting, on one thread that is not the caller's.
TEST(OrderedQueueTest, JobsRunOneAtATimeInOrderAwayFromTheCaller) {
  OrderedQueue queue;
  std::mutex mutex;
  std::vector<int> order;
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  std::atomic<bool> on_caller{false};
  const auto caller = std::this_thread::get_id();
  std::promise<void> all_done;
  constexpr int kJobs = 200;
  for (int i = 0; i < kJobs; ++i) {
    queue.post([&, i] {
      if (running.fetch_add(1) != 0) overlapped = true;
      if (std::this_thread::get_id() == caller) on_caller = true;
      {
        std::lock_guard<std::mutex> hold(mutex);
        order.push_back(i);
      }
      running.fetch_sub(1);
      if (i == kJobs - 1) all_done.set_value();
    });
  }
  ASSERT_EQ(all_done.get_future().wait_for(testing::kHangBound), std::future_status::ready);
  EXPECT_FALSE(overlapped);
  EXPECT_FALSE(on_caller);
  for (int i = 0; i < kJobs; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
}

// Shutdown waits for the running job, drops the ones behind it (telling each), and runs
// nothing posted later.
TEST(OrderedQueueTest, ShutdownFinishesTheRunningJobAndDropsTheRest) {
  OrderedQueue queue;
  std::promise<void> started;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<bool> first_done{false};
  std::atomic<int> ran{0};
  std::atomic<int> dropped{0};
  queue.post([&] {
    started.set_value();
    released.wait();
    first_done = true;
  });
  for (int i = 0; i < 3; ++i) queue.post([&] { ++ran; }, [&] { ++dropped; });
  started.get_future().wait();
  // Released once shutdown has dropped the waiting jobs, so it is under way: a release after a
  // fixed pause could come before shutdown on a loaded machine and let the rest run.
  std::thread releaser([&] {
    const auto give_up = std::chrono::steady_clock::now() + testing::kHangBound;
    while (dropped.load() < 3 && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(1ms);
    }
    release.set_value();
  });
  queue.shutdown();
  releaser.join();
  EXPECT_TRUE(first_done);
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(dropped, 3);
  queue.post([&] { ++ran; }, [&] { ++dropped; });
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(dropped, 4);
  queue.shutdown();  // again: nothing happens
}

}  // namespace
}  // namespace quelt::runtime
