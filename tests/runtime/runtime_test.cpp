/*
 * Runs coroutines and blocking jobs on a real Runtime and checks which threads they use, how their
 * results and exceptions come back, and what shutdown reports. Tasks and sinks write lines to a
 * shared Log, and the test thread waits there until enough lines have arrived, then compares them
 * exactly. Task numbers appear in the expected texts, so adding or reordering a spawn or a
 * blocking call changes them.
 */
#include "runtime/runtime.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "support/hang_bound.hpp"

namespace quelt::runtime {
namespace {

using namespace std::chrono_literals;

// Collects what tasks report, from any thread.
class Log {
 public:
  void add(std::string line) {
    std::lock_guard<std::mutex> hold(mutex_);
    lines_.push_back(std::move(line));
    changed_.notify_all();
  }
  // Returns whatever has arrived once count lines are there or the hang bound passes, so a lost
  // line fails the comparison instead of blocking the test. The copy is made under the lock and
  // can hold more than count lines.
  std::vector<std::string> wait_for(std::size_t count) {
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait_for(hold, testing::kHangBound, [&] { return lines_.size() >= count; });
    return lines_;
  }
  // The function keeps a plain pointer to this Log, which must therefore outlive every call to it.
  std::function<void(std::string)> sink() {
    return [this](std::string line) { add(std::move(line)); };
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

// Coroutines take what they use as parameters: a capturing lambda would die before its frame.
// Work with captures is bound to a local before the co_await (see runtime.hpp on g++ 12).
Task<void> record_threads(Runtime& runtime, std::promise<std::thread::id>& task,
                          std::promise<std::thread::id>& job,
                          std::promise<std::thread::id>& resumed, Log& log) {
  task.set_value(std::this_thread::get_id());
  auto work = [&job] {
    job.set_value(std::this_thread::get_id());
    return 41;
  };
  auto value = co_await runtime.run_blocking(std::move(work));
  resumed.set_value(std::this_thread::get_id());
  // Logged last, so a test that sees "41" knows all three promises are already set.
  log.add(std::to_string(value.value()));
}

TEST(RuntimeTest, TasksRunOnWorkersAndBlockingWorkOnThePool) {
  Runtime runtime;
  Log log;
  std::promise<std::thread::id> task;
  std::promise<std::thread::id> job;
  std::promise<std::thread::id> resumed;
  runtime.spawn(record_threads(runtime, task, job, resumed, log), nullptr);
  EXPECT_EQ(log.wait_for(1), std::vector<std::string>{"41"});
  const auto task_thread = task.get_future().get();
  const auto job_thread = job.get_future().get();
  EXPECT_NE(task_thread, std::this_thread::get_id());
  EXPECT_NE(job_thread, task_thread);
  // The task must not continue on the pool thread that ran its job. Nothing is asked about resumed
  // against task, as only the pool is ruled out.
  EXPECT_NE(job_thread, resumed.get_future().get());
}

// Each job is awaited before the next starts, which keeps their numbers fixed. A returned Status
// or Result comes back as it is, not wrapped in a second Result.
Task<void> blocking_outcomes(Runtime& runtime, Log& log) {
  Status ok = co_await runtime.run_blocking([]() -> Status { return {}; });
  log.add(ok ? "ok" : ok.error().text);
  Result<int> refused = co_await runtime.run_blocking(
      []() -> Result<int> { return fail("access denied (os error 5)"); });
  log.add(refused ? "value" : refused.error().text);
  Status thrown = co_await runtime.run_blocking(
      []() -> Status { throw std::runtime_error("registry \"gone\""); });
  log.add(thrown ? "ok" : thrown.error().text);
  // An int carries no what() text, so the expected line has no message part.
  Result<void> odd = co_await runtime.run_blocking([] { throw 7; });
  log.add(odd ? "ok" : odd.error().text);
}

TEST(RuntimeTest, BlockingResultsPassThroughAndThrowsBecomeTaskTexts) {
  Runtime runtime;
  Log log;
  runtime.spawn(blocking_outcomes(runtime, log), nullptr);
  // Task 1 is the spawned task; the blocking jobs are 2, 3, 4 and 5.
  EXPECT_EQ(log.wait_for(4), (std::vector<std::string>{
                                 "ok",
                                 "access denied (os error 5)",
                                 "task 4 panicked with message \"registry \\\"gone\\\"\"",
                                 "task 5 panicked",
                             }));
}

// Counts live copies, so that a double destruction shows as a negative count.
struct Tracked {
  // Atomic because copies can be made and destroyed on worker and pool threads alike.
  static inline std::atomic<int> live{0};
  Tracked() { ++live; }
  Tracked(const Tracked&) { ++live; }
  // A moved-from object is still destroyed later, so a move has to count as a new object too.
  // Assignment creates none and leaves the count alone.
  Tracked(Tracked&&) noexcept { ++live; }
  Tracked& operator=(const Tracked&) = default;
  ~Tracked() { --live; }
};

Task<void> run_tracked(Runtime& runtime, Log& log) {
  Tracked tracked;
  // The capture is a second object beside the local one: live goes from 1 to 2 here, and moving
  // work adds more until the temporaries die.
  auto work = [tracked] { return Tracked::live.load() > 0; };
  auto alive = co_await runtime.run_blocking(std::move(work));
  log.add(alive.value() ? "ran" : "no copy alive");
}

TEST(RuntimeTest, BlockingWorkIsDestroyedExactlyOnce) {
  {
    Runtime runtime;
    Log log;
    runtime.spawn(run_tracked(runtime, log), nullptr);
    EXPECT_EQ(log.wait_for(1), std::vector<std::string>{"ran"});
  }
  // Checked only after the runtime is gone, because "ran" is logged while the coroutine frame
  // still holds tracked and work.
  EXPECT_EQ(Tracked::live.load(), 0);
}

// The name and the future are taken by value, so the frame owns them after the spawning statement
// ends.
Task<void> wait_then_log(Runtime& runtime, std::shared_future<void> release, Log& log,
                         std::string name) {
  auto work = [release] { release.wait(); };
  co_await runtime.run_blocking(std::move(work));
  log.add(std::move(name));
}

// Both jobs can be blocked at once, so this needs a pool with at least two threads: with one,
// "first" would hold it and "second" could not finish.
TEST(RuntimeTest, TasksEndInTheOrderTheirWorkFinishes) {
  Runtime runtime;
  Log log;
  std::promise<void> release_first;
  std::promise<void> release_second;
  runtime.spawn(wait_then_log(runtime, release_first.get_future().share(), log, "first"), nullptr);
  runtime.spawn(wait_then_log(runtime, release_second.get_future().share(), log, "second"),
                nullptr);
  release_second.set_value();
  // A failed EXPECT goes on to release the first job, where an ASSERT would return with that job
  // still waiting.
  EXPECT_EQ(log.wait_for(1), std::vector<std::string>{"second"});
  release_first.set_value();
  EXPECT_EQ(log.wait_for(2), (std::vector<std::string>{"second", "first"}));
}

TEST(RuntimeTest, PostedBlockingJobsRunOffTheCallingThreadAndSurviveAThrow) {
  Runtime runtime;
  Log log;
  const auto caller = std::this_thread::get_id();
  runtime.post_blocking([] { throw std::runtime_error("ignored"); });
  // Shows that the throw in the job before it did not stop the pool from taking more work.
  runtime.post_blocking([&log, caller] {
    log.add(std::this_thread::get_id() == caller ? "on the caller" : "on the pool");
  });
  EXPECT_EQ(log.wait_for(1), std::vector<std::string>{"on the pool"});
}

Task<void> finish() { co_return; }

Task<void> throw_logic_error() {
  throw std::logic_error("body failed");
  // Never reached, but it makes this function a coroutine. Without it the exception would leave
  // the call itself, before spawn had a task to report on.
  co_return;
}

TEST(RuntimeTest, ATaskThatThrowsIsReportedWithItsNumber) {
  Runtime runtime;
  Log log;
  // Takes number 1 and ends normally, which sends nothing to the sink, so the throwing task is
  // number 2.
  runtime.spawn(finish(), log.sink());
  runtime.spawn(throw_logic_error(), log.sink());
  EXPECT_EQ(log.wait_for(1),
            std::vector<std::string>{"task 2 panicked with message \"body failed\""});
}

Task<void> wait_an_hour(std::promise<void>& waiting, Log& log) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 1h);
  // Tells the test that the task has begun, so shutdown meets a started task and not one still
  // queued.
  waiting.set_value();
  co_await timer.async_wait(boost::asio::use_awaitable);
  log.add("timer fired");
}

TEST(RuntimeTest, TasksPendingAtShutdownAreReportedCancelled) {
  // Declared outside the block because the sink is still called while the runtime is being
  // destroyed.
  Log log;
  {
    Runtime runtime;
    std::promise<void> waiting;
    runtime.spawn(wait_an_hour(waiting, log), log.sink());
    waiting.get_future().wait();
    runtime.shutdown();
    // Spawned after shutdown, this task gets number 2 and is reported cancelled without running.
    // Task 1 is reported only when the runtime goes away at the end of the block, hence the order
    // 2, 1 below.
    runtime.spawn(finish(), log.sink());
    EXPECT_EQ(log.wait_for(1), std::vector<std::string>{"task 2 was cancelled"});
  }
  EXPECT_EQ(log.wait_for(2),
            (std::vector<std::string>{"task 2 was cancelled", "task 1 was cancelled"}));
}

}  // namespace
}  // namespace quelt::runtime
