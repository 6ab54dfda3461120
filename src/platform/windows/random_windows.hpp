#pragma once
// The system's cryptographic random generator on Windows. By default the per-process generator
// ProcessPrng (bcryptprimitives.dll, where BCryptGenRandom draws from too); where the system has
// no such export, BCryptGenRandom with the system-preferred generator, and RtlGenRandom
// (advapi32's SystemFunction036) for a call that BCryptGenRandom refuses. None of them is meant
// to fail; when every one does, the program stops (the port allows no weak or partial bytes).
// Thread-safe; any thread.

#include <cstdint>
#include <span>

#include "platform/random.hpp"

namespace quelt::platform::windows {

class WindowsRandom final : public RandomSource {
 public:
  enum class Generator { kProcessPrng, kSystemPreferred, kRtlGenRandom };

  // The best generator the system offers.
  WindowsRandom();
  // One generator and what follows it in the order above; for tests of each path.
  explicit WindowsRandom(Generator first);

  void fill(std::span<std::uint8_t> out) override;

  // The generator a fill tries first: kSystemPreferred where ProcessPrng was asked for but the
  // system does not export it.
  Generator first_generator() const { return first_; }

 private:
  Generator first_;
};

}  // namespace quelt::platform::windows
