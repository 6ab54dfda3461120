#include "platform/windows/random_windows.hpp"

// windows.h first: the other system headers build on it.
#include <windows.h>

#include <bcrypt.h>
#include <ntsecapi.h>

#include <algorithm>
#include <cstdlib>

#include "util/diagnostics.hpp"

namespace quelt::platform::windows {
namespace {

using ProcessPrngFunction = BOOL(WINAPI*)(PBYTE, SIZE_T);

// Looked up once; the library stays loaded for the life of the process.
ProcessPrngFunction process_prng() {
  static const ProcessPrngFunction function = [] {
    const HMODULE library =
        ::LoadLibraryExW(L"bcryptprimitives.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (library == nullptr) return ProcessPrngFunction{};
    // GetProcAddress answers a generic function pointer; this export has the signature above.
    return reinterpret_cast<
        ProcessPrngFunction>(  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
        reinterpret_cast<void*>(::GetProcAddress(library, "ProcessPrng")));
  }();
  return function;
}

// The two older interfaces take their size as a ULONG.
constexpr std::size_t kChunk = 1U << 30;

bool fill_system_preferred(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    const std::size_t chunk = std::min(out.size(), kChunk);
    if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(chunk),
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      return false;
    }
    out = out.subspan(chunk);
  }
  return true;
}

bool fill_rtl(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    const std::size_t chunk = std::min(out.size(), kChunk);
    if (::RtlGenRandom(out.data(), static_cast<ULONG>(chunk)) == FALSE) {
      return false;
    }
    out = out.subspan(chunk);
  }
  return true;
}

}  // namespace

WindowsRandom::WindowsRandom() : WindowsRandom(Generator::kProcessPrng) {}

WindowsRandom::WindowsRandom(Generator first) : first_(first) {
  if (first_ == Generator::kProcessPrng && process_prng() == nullptr) {
    first_ = Generator::kSystemPreferred;
  }
}

void WindowsRandom::fill(std::span<std::uint8_t> out) {
  if (out.empty()) return;
  switch (first_) {
    case Generator::kProcessPrng:
      // Documented to fill the whole buffer and never to fail.
      if (process_prng()(out.data(), out.size()) != FALSE) return;
      [[fallthrough]];
    case Generator::kSystemPreferred:
      if (fill_system_preferred(out)) return;
      [[fallthrough]];
    case Generator::kRtlGenRandom:
      if (fill_rtl(out)) return;
      break;
  }
  diagnostics::warn("the system's random generator failed");
  std::abort();
}

}  // namespace quelt::platform::windows
