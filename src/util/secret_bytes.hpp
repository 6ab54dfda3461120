#pragma once
// Buffers for secret material: keys, passphrases, tokens, shared secrets, opened plaintexts.
//
// The storage is wiped with sodium_memzero over its whole allocated capacity whenever it is
// released: on destruction, on move assignment over an existing value, and before the old
// block is freed when the buffer grows. Shrinking wipes the bytes it drops. So no code path,
// early return or exception leaves a copy behind in freed memory.
//
// The types are move-only (copies are explicit: clone()), convert to no string type, have no
// stream or fmt formatter and no iterators (so fmt's range support cannot print them either),
// and compare in constant time. Hand the raw bytes to a library at the last call only.
//
// Not thread-safe: one owner at a time, like std::vector.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quelt {

// Overwrites `size` bytes with zeros in a way the optimizer cannot drop.
void secure_wipe(void* data, std::size_t size) noexcept;

// Wipes the whole allocated storage of a plain container and empties it; for buffers that a
// library or a decoder filled before the bytes could move into a secret type.
void wipe_and_clear(std::vector<std::uint8_t>& bytes) noexcept;
void wipe_and_clear(std::string& text) noexcept;

namespace detail {

// Allocator that wipes every block, over its full size, before handing it back.
template <class T>
struct ZeroingAllocator {
  using value_type = T;

  ZeroingAllocator() = default;
  template <class U>
  ZeroingAllocator(const ZeroingAllocator<U>& /*other*/) noexcept {}

  T* allocate(std::size_t count) { return std::allocator<T>{}.allocate(count); }
  void deallocate(T* block, std::size_t count) noexcept {
    secure_wipe(block, count * sizeof(T));
    std::allocator<T>{}.deallocate(block, count);
  }

  friend bool operator==(const ZeroingAllocator&, const ZeroingAllocator&) { return true; }
};

// Constant-time equality of two runs of bytes (their lengths are not secret).
bool constant_time_equal(const void* left, std::size_t left_size, const void* right,
                         std::size_t right_size) noexcept;

}  // namespace detail

class SecretBytes {
 public:
  SecretBytes() = default;
  // `size` zero bytes.
  explicit SecretBytes(std::size_t size) : bytes_(size) {}
  // A copy of `bytes`; the caller stays responsible for its own copy.
  explicit SecretBytes(std::span<const std::uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}

  SecretBytes(SecretBytes&&) noexcept = default;
  SecretBytes& operator=(SecretBytes&&) noexcept = default;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes() = default;

  SecretBytes clone() const { return SecretBytes(bytes()); }

  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }
  std::size_t capacity() const { return bytes_.capacity(); }
  bool empty() const { return bytes_.empty(); }

  std::span<const std::uint8_t> bytes() const { return {bytes_.data(), bytes_.size()}; }
  std::span<std::uint8_t> mutable_bytes() { return {bytes_.data(), bytes_.size()}; }

  // Growing adds zero bytes; shrinking wipes the dropped tail.
  void resize(std::size_t size);
  void reserve(std::size_t capacity) { bytes_.reserve(capacity); }
  void append(std::span<const std::uint8_t> bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  }
  void push_back(std::uint8_t byte) { bytes_.push_back(byte); }
  // Wipes the content; the capacity stays allocated (and zero).
  void clear() { resize(0); }

  // Constant time over the content; buffers of different lengths are unequal.
  friend bool operator==(const SecretBytes& left, const SecretBytes& right) {
    return left.equals(right.bytes());
  }
  bool equals(std::span<const std::uint8_t> other) const {
    return detail::constant_time_equal(data(), size(), other.data(), other.size());
  }

 private:
  std::vector<std::uint8_t, detail::ZeroingAllocator<std::uint8_t>> bytes_;
};

// Secret text (passphrases, tokens). Stored without a small-string buffer, so that every
// character lives in wiped heap storage. Not NUL-terminated.
class SecretString {
 public:
  SecretString() = default;
  // A copy of `text`; the caller stays responsible for its own copy.
  explicit SecretString(std::string_view text) : chars_(text.begin(), text.end()) {}

  SecretString(SecretString&&) noexcept = default;
  SecretString& operator=(SecretString&&) noexcept = default;
  SecretString(const SecretString&) = delete;
  SecretString& operator=(const SecretString&) = delete;
  ~SecretString() = default;

  SecretString clone() const { return SecretString(view()); }

  // An explicit view for the last call into a library or a comparison; never store it.
  std::string_view view() const { return {chars_.data(), chars_.size()}; }
  std::span<const std::uint8_t> bytes() const {
    return {reinterpret_cast<const std::uint8_t*>(chars_.data()), chars_.size()};
  }
  const char* data() const { return chars_.data(); }
  std::size_t size() const { return chars_.size(); }
  bool empty() const { return chars_.empty(); }

  void reserve(std::size_t capacity) { chars_.reserve(capacity); }
  void append(std::string_view text) { chars_.insert(chars_.end(), text.begin(), text.end()); }
  void push_back(char c) { chars_.push_back(c); }
  // Wipes the content; the capacity stays allocated (and zero).
  void clear();

  friend bool operator==(const SecretString& left, const SecretString& right) {
    return left.equals(right.view());
  }
  bool equals(std::string_view other) const {
    return detail::constant_time_equal(chars_.data(), chars_.size(), other.data(), other.size());
  }

 private:
  std::vector<char, detail::ZeroingAllocator<char>> chars_;
};

}  // namespace quelt
