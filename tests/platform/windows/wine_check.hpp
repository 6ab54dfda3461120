#pragma once
// Whether this program runs under wine, which keeps the Win32 interfaces but not every
// behaviour of Windows behind them. Tests skip only the cases that depend on such behaviour,
// and say why.

#include <windows.h>

namespace quelt::platform::windows::testing {

inline bool running_under_wine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace quelt::platform::windows::testing
