/*
 * Zeroes memory and compares it in constant time through libsodium. The wiping helpers, the
 * allocator and the secret types all end in secure_wipe.
 */
#include "util/secret_bytes.hpp"

#include <sodium.h>

namespace quelt {

void secure_wipe(void* data, std::size_t size) noexcept {
  if (data != nullptr && size != 0) {
    sodium_memzero(data, size);
  }
}

void wipe_and_clear(std::vector<std::uint8_t>& bytes) noexcept {
  // Wiping the capacity also reaches bytes left beyond the current size by longer, earlier
  // content.
  secure_wipe(bytes.data(), bytes.capacity());
  bytes.clear();
}

void wipe_and_clear(std::string& text) noexcept {
  // data() points at capacity() + 1 writable characters, the inline buffer included.
  secure_wipe(text.data(), text.capacity());
  text.clear();
}

namespace detail {

bool constant_time_equal(const void* left, std::size_t left_size, const void* right,
                         std::size_t right_size) noexcept {
  if (left_size != right_size) {
    return false;
  }
  // Empty buffers may have null data pointers, so they are settled before the library call.
  if (left_size == 0) {
    return true;
  }
  return sodium_memcmp(left, right, left_size) == 0;
}

}  // namespace detail

void SecretBytes::resize(std::size_t size) {
  // The vector keeps its block when it shrinks, so the allocator would not wipe the tail yet.
  if (size < bytes_.size()) {
    secure_wipe(bytes_.data() + size, bytes_.size() - size);
  }
  bytes_.resize(size);
}

void SecretString::clear() {
  secure_wipe(chars_.data(), chars_.size());
  chars_.clear();
}

}  // namespace quelt
