#pragma once
// A move-only owner for a C handle with a deleter.

#include <utility>

namespace quelt {

template <class T, auto Deleter, T Empty = T{}>
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(T handle) : handle_(handle) {}
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, Empty)) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) {
      reset(std::exchange(other.handle_, Empty));
    }
    return *this;
  }
  ~UniqueHandle() { reset(); }

  T get() const { return handle_; }
  explicit operator bool() const { return handle_ != Empty; }
  T release() { return std::exchange(handle_, Empty); }
  void reset(T handle = Empty) {
    T old = std::exchange(handle_, handle);
    if (old != Empty) {
      Deleter(old);
    }
  }

 private:
  T handle_ = Empty;
};

}  // namespace quelt
