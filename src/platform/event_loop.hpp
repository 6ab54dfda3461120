#pragma once
// Posting work to the main (event-loop) thread.

#include <functional>

namespace quelt::platform {

class EventLoop {
 public:
  virtual ~EventLoop() = default;
  // Callable from any thread; `task` runs later on the main thread, in posting order.
  // Tasks posted after the loop has ended are dropped.
  virtual void post(std::function<void()> task) = 0;
  // True on the main thread.
  virtual bool on_main_thread() = 0;
};

}  // namespace quelt::platform
