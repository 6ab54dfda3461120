#pragma once
// The cross build for Windows has no libsodium. The secret buffers need two of its calls; here
// they are over the system's own non-elidable zeroing and a comparison whose time does not
// depend on where the bytes differ.

#include <windows.h>

#include <cstddef>

inline void sodium_memzero(void* data, std::size_t size) { ::SecureZeroMemory(data, size); }

inline int sodium_memcmp(const void* left, const void* right, std::size_t size) {
  const volatile auto* a = static_cast<const volatile unsigned char*>(left);
  const volatile auto* b = static_cast<const volatile unsigned char*>(right);
  unsigned char difference = 0;
  for (std::size_t i = 0; i < size; ++i) {
    difference = static_cast<unsigned char>(difference | (a[i] ^ b[i]));
  }
  return difference == 0 ? 0 : -1;
}
