#pragma once
// COM on the calling thread for the length of one shell call: initialised single-threaded when
// the thread has not chosen yet, and uninitialised again only when this object initialised it.

#include <windows.h>

#include <objbase.h>

namespace quelt::platform::windows {

class ComApartment {
 public:
  ComApartment()
      : initialised_(SUCCEEDED(
            ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
  ~ComApartment() {
    if (initialised_) ::CoUninitialize();
  }

 private:
  // S_OK and S_FALSE both count one initialisation; RPC_E_CHANGED_MODE (the thread chose the
  // multithreaded apartment) counts none, and the shell works there too.
  bool initialised_;
};

}  // namespace quelt::platform::windows
