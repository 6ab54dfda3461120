#pragma once
// Runs one task of the runtime to its end and hands back what it answered.

#include <chrono>
#include <future>
#include <stdexcept>
#include <utility>

#include "runtime/runtime.hpp"

namespace quelt::testing {

namespace detail {
template <class T>
runtime::Task<void> deliver(runtime::Task<T> task, std::shared_ptr<std::promise<T>> done) {
  T answer = co_await std::move(task);
  done->set_value(std::move(answer));
}
}  // namespace detail

// Waits up to two minutes (a bound on a hang, not on speed: tests run beside each other); a task that never answers fails the calling test by an exception.
template <class T>
T run_task(runtime::Runtime& runtime, runtime::Task<T> task) {
  auto done = std::make_shared<std::promise<T>>();
  auto answer = done->get_future();
  runtime.spawn(detail::deliver(std::move(task), done), nullptr);
  if (answer.wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
    throw std::runtime_error("the task did not answer");
  }
  return answer.get();
}

}  // namespace quelt::testing
