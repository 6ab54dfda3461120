#pragma once
// Guarded<T>: a value behind its own mutex.
//
// A holder that leaves its scope by an exception marks the value poisoned: it may have been
// left half-changed, so later lock() calls answer "poisoned" instead of handing it out.
// Callers decide what a poisoned value means (most commands then change nothing).

#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace quelt {

template <class T>
class Guarded {
 public:
  class Locked {
   public:
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
    Locked(Locked&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_at_entry_(other.exceptions_at_entry_) {}
    Locked& operator=(Locked&&) = delete;
    ~Locked() {
      if (owner_ != nullptr && std::uncaught_exceptions() > exceptions_at_entry_) {
        owner_->poisoned_ = true;
      }
    }

    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }

   private:
    friend class Guarded;
    explicit Locked(Guarded& owner)
        : owner_(&owner), lock_(owner.mutex_), exceptions_at_entry_(std::uncaught_exceptions()) {}

    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_entry_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Takes the lock; nothing when an earlier holder left the value poisoned.
  std::optional<Locked> lock() {
    Locked locked(*this);
    if (poisoned_) {
      return std::nullopt;
    }
    return std::optional<Locked>(std::move(locked));
  }

  void poison_for_testing() {
    std::lock_guard<std::mutex> hold(mutex_);
    poisoned_ = true;
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  T value_{};
};

}  // namespace quelt
