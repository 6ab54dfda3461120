// Every backend of a port must keep the same promises; the fakes are held to the real thing.

#include <atomic>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "platform/linux/system_basics_linux.hpp"
#include "platform/memory/memory_platform.hpp"

namespace quelt::platform {
namespace {

// The fixture makes T with its default constructor, and each test gets a fresh object, so no clock
// state passes from one test to the next.
template <class T>
class ClockContract : public ::testing::Test {
 protected:
  T clock_;
};
using Clocks = ::testing::Types<memory::MemoryClock, linux_adapter::SystemClock>;
TYPED_TEST_SUITE(ClockContract, Clocks);

TYPED_TEST(ClockContract, SleepingAdvancesTheMonotonicClock) {
  const auto before = this->clock_.steady_now();
  this->clock_.sleep_for(std::chrono::milliseconds(15));
  const auto after = this->clock_.steady_now();
  // Only a lower bound is checked, because a real sleep may overrun by any amount on a busy
  // machine.
  EXPECT_GE(after - before, std::chrono::milliseconds(15));
  EXPECT_GT(this->clock_.wall_now().time_since_epoch().count(), 0);
}

template <class T>
class ThreadsContract : public ::testing::Test {
 protected:
  T threads_;
};
using ThreadBackends = ::testing::Types<memory::MemoryThreads, linux_adapter::PosixThreads>;
TYPED_TEST_SUITE(ThreadsContract, ThreadBackends);

TYPED_TEST(ThreadsContract, TheBodyRunsOnAnotherThreadAndHasEndedOnReturn) {
  std::atomic<int> runs{0};
  // A plain variable is enough here, since it is read only after run_with_stack has returned and
  // the body has ended. Its default value names no thread, so the inequality below would pass even
  // if the body never ran; the count in runs rules that out.
  std::thread::id body_thread;
  auto status = this->threads_.run_with_stack(8 * 1024 * 1024, [&] {
    // The pause gives an implementation that returns too early time to be caught with runs still
    // 0.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    body_thread = std::this_thread::get_id();
    ++runs;
  });
  ASSERT_TRUE(status) << status.error().text;
  EXPECT_EQ(runs.load(), 1);
  EXPECT_NE(body_thread, std::this_thread::get_id());
}

TYPED_TEST(ThreadsContract, AnImpossibleStackIsAnErrorNotACrash) {
  // The fake has to be told to fail, while the real backend fails by itself on a one-byte stack.
  // The branch must be if constexpr, as it names a member of the fake.
  if constexpr (std::is_same_v<TypeParam, memory::MemoryThreads>) {
    this->threads_.fail_start = "Invalid argument (os error 22)";
  }
  bool ran = false;
  // Smaller than any thread can have.
  auto status = this->threads_.run_with_stack(1, [&] { ran = true; });
  ASSERT_FALSE(status);
  EXPECT_NE(status.error().text.find("os error"), std::string::npos);
  EXPECT_FALSE(ran);
}

TEST(XdgFoldersContract, FoldersAreAbsoluteOrAbsent) {
  linux_adapter::XdgFolders folders;
  for (const auto& folder :
       {folders.local_app_data(), folders.roaming_app_data(), folders.downloads()}) {
    if (folder) {
      EXPECT_TRUE(folder->is_absolute()) << *folder;
    }
  }
}

}  // namespace
}  // namespace quelt::platform
