#pragma once
// One thread that runs jobs one at a time in the order they were posted: for work that may
// wait a long time (a credential store that shows a prompt) and whose calls must keep their
// order, away from the main thread so that the window keeps painting and answering.
//
// shutdown() takes no new jobs, drops those not yet started (each one's `dropped` runs on the
// calling thread) and waits for the running one to end. A job that may wait long must be made
// to return first (the credential store's interrupt()). Every member function may be called
// from any thread but the queue's own; shutdown() is idempotent and runs in the destructor.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace quelt::runtime {

class OrderedQueue {
 public:
  OrderedQueue();
  ~OrderedQueue();
  OrderedQueue(const OrderedQueue&) = delete;
  OrderedQueue& operator=(const OrderedQueue&) = delete;

  // Runs `job` after every job posted before it. After shutdown, `dropped` runs at once
  // instead. An exception thrown by the job is caught and logged.
  void post(std::function<void()> job, std::function<void()> dropped = {});

  void shutdown();

 private:
  struct Job {
    std::function<void()> run;
    std::function<void()> dropped;
  };
  void run_jobs();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace quelt::runtime
