#pragma once
// How long a test waits for something that should happen soon: a bound on a hang, not on
// speed. Suites run beside each other (and under sanitizers) on small machines, where a step
// that takes milliseconds alone can take seconds.

#include <chrono>

namespace quelt::testing {

inline constexpr std::chrono::minutes kHangBound{2};

}  // namespace quelt::testing
