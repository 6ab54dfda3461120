#pragma once
// libsodium must be initialised once before use (it picks its CPU-specific code paths and
// opens the system random generator). Every entry point of this folder that calls libsodium
// calls this first; it is cheap after the first call and safe on any thread.

namespace quelt::device::detail {

// Stops the program when libsodium cannot start: nothing in this folder can work without it.
void ensure_sodium_ready();

}  // namespace quelt::device::detail
