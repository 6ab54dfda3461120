#include "runtime/runtime.hpp"

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>

#include "util/diagnostics.hpp"
#include "util/json_write.hpp"
#include "util/utf8.hpp"

namespace quelt::runtime {
namespace {

// Follows one spawned task to its end. The completion handler of the task shares it; when the
// runtime drops the task unfinished, the last owner goes away without `ended` having been
// called, and that is reported as a cancellation.
class EndWatch {
 public:
  EndWatch(std::uint64_t task, std::function<void(std::string)> report)
      : task_(task), report_(std::move(report)) {}
  EndWatch(const EndWatch&) = delete;
  EndWatch& operator=(const EndWatch&) = delete;
  ~EndWatch() {
    if (!ended_) {
      deliver(cancelled_task_text(task_));
    }
  }

  void ended(std::exception_ptr failure) {
    ended_ = true;
    if (failure) {
      deliver(panicked_task_text(task_, failure));
    }
  }

 private:
  void deliver(std::string text) noexcept {
    if (!report_) {
      return;
    }
    try {
      report_(std::move(text));
    } catch (...) {
      diagnostics::warn("runtime: reporting the end of a task failed");
    }
  }

  std::uint64_t task_;
  std::function<void(std::string)> report_;
  bool ended_ = false;
};

}  // namespace

std::string panicked_task_text(std::uint64_t task, std::exception_ptr failure) {
  try {
    if (failure) {
      std::rethrow_exception(failure);
    }
  } catch (const std::exception& error) {
    return fmt::format("task {} panicked with message {}", task,
                       json::string(utf8::decode_lossy(error.what())));
  } catch (...) {
  }
  return fmt::format("task {} panicked", task);
}

std::string cancelled_task_text(std::uint64_t task) {
  return fmt::format("task {} was cancelled", task);
}

Runtime::Runtime(RuntimeOptions options)
    : work_(boost::asio::make_work_guard(io_)),
      blocking_(options.blocking_threads == 0 ? 1 : options.blocking_threads) {
  const std::size_t count = options.worker_threads == 0 ? 1 : options.worker_threads;
  workers_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    workers_.emplace_back([this] {
      for (;;) {
        try {
          io_.run();
          return;
        } catch (...) {
          // Task bodies cannot throw through here (the coroutines catch), but a completion
          // handler could; the worker keeps serving.
          diagnostics::warn("runtime: a handler threw on a worker thread");
        }
      }
    });
  }
}

Runtime::~Runtime() { shutdown(); }

void Runtime::spawn(Task<void> task, std::function<void(std::string failure)> on_abnormal_end) {
  auto watch = std::make_shared<EndWatch>(next_task_number(), std::move(on_abnormal_end));
  if (stopped_.load()) {
    return;  // the task never starts; `watch` reports it cancelled
  }
  boost::asio::co_spawn(io_, std::move(task),
                        [watch](std::exception_ptr failure) { watch->ended(failure); });
}

void Runtime::post_blocking(std::function<void()> job) {
  if (stopped_.load() || !job) {
    return;
  }
  boost::asio::post(blocking_, [job = std::move(job)] {
    try {
      job();
    } catch (...) {
      diagnostics::warn("runtime: a blocking job threw");
    }
  });
}

void Runtime::shutdown() {
  if (stopped_.exchange(true)) {
    return;
  }
  work_.reset();
  io_.stop();
  for (auto& worker : workers_) {
    if (worker.joinable()) {
      worker.join();
    }
  }
  blocking_.stop();
  blocking_.join();
}

}  // namespace quelt::runtime
