/*
 * Threads and thrown exceptions exercise a value reachable only through lock(), whose result is
 * empty once the value is poisoned. A holder destroyed by an exception raised while it was held
 * poisons the value; a normal release does not.
 */
#include "util/guarded.hpp"

#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace quelt {
namespace {

TEST(Guarded, HoldersSeeEachOthersWrites) {
  Guarded<int> counter(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        auto locked = counter.lock();
        ASSERT_TRUE(locked);
        ++**locked;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(**counter.lock(), 4000);
}

TEST(Guarded, AHolderLeftByAnExceptionPoisonsTheValue) {
  Guarded<int> value(1);
  try {
    auto locked = value.lock();
    **locked = 2;
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(value.lock().has_value());
}

TEST(Guarded, AnExceptionThatStartedBeforeTheLockDoesNotPoison) {
  Guarded<int> value(1);
  struct LocksInDestructor {
    Guarded<int>* target;
    // This runs during unwinding, so an exception is already in flight when the lock is taken.
    // Poisoning must depend on exceptions begun after locking, not on whether one is active.
    ~LocksInDestructor() {
      auto locked = target->lock();
      if (locked) **locked = 5;
    }
  };
  try {
    LocksInDestructor guard{&value};
    throw std::runtime_error("unrelated");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(value.lock().has_value());
  EXPECT_EQ(**value.lock(), 5);
}

}  // namespace
}  // namespace quelt
