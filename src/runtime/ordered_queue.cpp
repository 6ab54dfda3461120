/*
 * Hands jobs from posting threads to one worker through a deque guarded by mutex_. The worker
 * sleeps on changed_ until a job arrives or stopping_ is set. After that no job can join the
 * deque, so shutdown empties it once.
 */
#include "runtime/ordered_queue.hpp"

#include <utility>

#include "util/diagnostics.hpp"

namespace quelt::runtime {

// thread_ is the last member declared, so the state run_jobs uses exists before the thread starts.
OrderedQueue::OrderedQueue() : thread_([this] { run_jobs(); }) {}

OrderedQueue::~OrderedQueue() { shutdown(); }

void OrderedQueue::post(std::function<void()> job, std::function<void()> dropped) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!stopping_) {
      jobs_.push_back(Job{std::move(job), std::move(dropped)});
      changed_.notify_one();
      return;
    }
  }
  if (dropped) dropped();
}

void OrderedQueue::shutdown() {
  std::deque<Job> unstarted;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (stopping_ && !thread_.joinable()) return;
    stopping_ = true;
    unstarted.swap(jobs_);
    changed_.notify_one();
  }
  for (auto& job : unstarted) {
    if (job.dropped) job.dropped();
  }
  if (thread_.joinable()) thread_.join();
}

void OrderedQueue::run_jobs() {
  for (;;) {
    // Local to each pass, so a finished job's captures are destroyed before the next wait, without
    // mutex_ held.
    Job job;
    {
      std::unique_lock<std::mutex> hold(mutex_);
      changed_.wait(hold, [this] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;  // stopping, and nothing left to run
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    try {
      job.run();
    } catch (...) {
      diagnostics::warn("ordered queue: a job threw");
    }
  }
}

}  // namespace quelt::runtime
