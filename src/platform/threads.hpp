#pragma once
// Threads with an explicit stack size (the standard library cannot set one).

#include <cstddef>
#include <functional>

#include "util/result.hpp"

namespace quelt::platform {

class Threads {
 public:
  virtual ~Threads() = default;
  // Runs `body` on a new thread with `stack_bytes` of stack and waits for it to end.
  // Fails with the system's error text when the thread cannot be started.
  virtual Status run_with_stack(std::size_t stack_bytes, std::function<void()> body) = 0;
};

}  // namespace quelt::platform
