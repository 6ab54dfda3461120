#pragma once
// The production random source: the operating system's cryptographic generator, reached
// through libsodium (getrandom on Linux, the system generator elsewhere). libsodium stops the
// program if the generator fails, which is what the port asks for.
// Thread-safe; the composition root owns one instance.

#include "platform/random.hpp"

namespace quelt::device {

class SystemRandom final : public platform::RandomSource {
 public:
  SystemRandom();
  void fill(std::span<std::uint8_t> out) override;
};

}  // namespace quelt::device
