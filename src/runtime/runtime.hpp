#pragma once
// The asynchronous runtime: a small pool of worker threads running one io_context (the tasks
// of the task commands, network work) and a separate blocking pool for work that may block a
// thread (registry, notifications, processes, opening links).
//
// Ownership: the composition root owns the one Runtime and shuts it down after the event loop
// has ended, before anything the tasks borrow (the application, the command table) goes away.
// Every member function may be called from any thread.
//
// Writing coroutines with g++ 12: a lambda with captures, or a brace-initialised temporary,
// created in a full-expression that contains co_await is destroyed twice (heap corruption).
// Bind such values to a named local first, then co_await:
//     auto work = [release] { release.wait(); };       // not inside the co_await expression
//     co_await runtime.run_blocking(std::move(work));
// Plain values, moved locals and function results are not affected.
//
// Task numbers: every spawned task and every blocking job gets the next number (from 1); the
// runtime's failure texts name it: "task 7 panicked with message \"...\"", "task 7 panicked"
// (something other than a std::exception was thrown) and "task 7 was cancelled" (the task was
// dropped before it finished, which happens only when the runtime shuts down).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

// GCC 12 reports a "potential null pointer dereference" inside Asio's executor comparison
// once it is inlined into our code; the warning is about Asio's internals, not ours.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#pragma GCC diagnostic pop

#include "util/result.hpp"

namespace quelt::runtime {

// A coroutine that runs on the worker threads.
template <class T>
using Task = boost::asio::awaitable<T>;

struct RuntimeOptions {
  std::size_t worker_threads = 2;
  std::size_t blocking_threads = 4;
};

// The runtime's description of a task that ended by an exception or was dropped unfinished.
std::string panicked_task_text(std::uint64_t task, std::exception_ptr failure);
std::string cancelled_task_text(std::uint64_t task);

namespace detail {

template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<std::expected<T, Error>> : std::true_type {};

// What run_blocking answers for work returning W: W itself when it is a Result, else Result<W>.
template <class W>
using BlockingResult = std::conditional_t<IsResult<W>::value, W, Result<W>>;

template <class W, class F>
BlockingResult<W> run_catching(F& work, std::uint64_t task) {
  try {
    if constexpr (std::is_void_v<W>) {
      work();
      return {};
    } else {
      return work();
    }
  } catch (...) {
    return fail(panicked_task_text(task, std::current_exception()), ErrorKind::kInternal);
  }
}

}  // namespace detail

class Runtime {
 public:
  explicit Runtime(RuntimeOptions options = {});
  // Shuts down (see shutdown()).
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::io_context::executor_type executor() { return io_.get_executor(); }

  std::uint64_t next_task_number() { return next_task_.fetch_add(1, std::memory_order_relaxed); }

  // Starts `task` detached on a worker thread and returns at once; nothing waits for it and
  // nothing cancels it. When it ends by an exception, or is dropped unfinished at shutdown,
  // `on_abnormal_end` receives the runtime's description of that (on a worker thread, or on
  // the thread that shuts the runtime down). After shutdown() the task is dropped at once.
  void spawn(Task<void> task, std::function<void(std::string failure)> on_abnormal_end);

  // Runs `work` on the blocking pool and resumes the calling task with its outcome on a
  // worker thread. Work that returns a Result is answered as it is; other work is wrapped in
  // one. An exception thrown by the work is answered as a failure with the runtime's
  // description. The calling task holds no lock while it waits. A job that the pool drops
  // unrun at shutdown drops the calling task with it (see spawn).
  template <class F>
  auto run_blocking(F work) -> Task<detail::BlockingResult<std::invoke_result_t<F&>>> {
    using W = std::invoke_result_t<F&>;
    using Answer = detail::BlockingResult<W>;
    const std::uint64_t task = next_task_number();
    // Not a coroutine itself, and the lambda is a named local: see the note on g++ 12 above.
    auto initiation = [this, task, work = std::move(work)](auto handler) mutable {
      auto job = [task, work = std::move(work), handler = std::move(handler)]() mutable {
        Answer answer = detail::run_catching<W>(work, task);
        // The task resumes on its own executor, never on a blocking thread.
        auto executor = boost::asio::get_associated_executor(handler);
        auto resume = [handler = std::move(handler), answer = std::move(answer)]() mutable {
          std::move(handler)(std::move(answer));
        };
        boost::asio::post(executor, std::move(resume));
      };
      boost::asio::post(blocking_, std::move(job));
    };
    return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(Answer)>(
        std::move(initiation), boost::asio::use_awaitable);
  }

  // Runs `job` on the blocking pool and returns at once; for callers that are no task and
  // answer through a callback of their own. An exception thrown by the job is caught and
  // logged as a warning. After shutdown() the job is dropped unrun.
  void post_blocking(std::function<void()> job);

  // Ends the runtime: the workers stop after the handlers they are running, the blocking pool
  // lets its running jobs finish and drops the others. Tasks still pending stay suspended
  // until the Runtime is destroyed, which drops them (each one's on_abnormal_end then reports
  // it cancelled). Idempotent; must not be called from a worker or blocking thread.
  void shutdown();

 private:
  std::atomic<std::uint64_t> next_task_{1};
  std::atomic<bool> stopped_{false};
  // Declared first, destroyed last: dropping pending work posts into it.
  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  boost::asio::thread_pool blocking_;
  std::vector<std::thread> workers_;
};

}  // namespace quelt::runtime
