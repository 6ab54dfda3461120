#pragma once
// Random source port: the operating system's cryptographic random generator. Nonces of sealed
// records, identity key seeds and the random pass of file shredding come from here.
//
// Callable from any thread at any time. A generator that cannot deliver is a broken platform,
// not an error a caller could handle: implementations stop the program rather than return
// weak or partial bytes, so fill() has no failure result.

#include <cstdint>
#include <span>

namespace quelt::platform {

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // Fills every byte of `out`.
  virtual void fill(std::span<std::uint8_t> out) = 0;
};

}  // namespace quelt::platform
