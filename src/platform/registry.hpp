#pragma once
// The current user's registry: keys addressed by backslash-separated paths under the user's own
// root, each holding named, typed values. Key paths and value names compare without regard to
// letter case; the empty value name is the key's default value.
//
// Values are raw bytes with a type, exactly as the system stores them: a text value is written
// by the caller as UTF-16LE with its terminating NUL (see registry_values.hpp for the helpers).
//
// Failures carry the system's error code in the "Windows error text" form (registry_values.hpp):
// a missing key or value reads "The system cannot find the file specified. (0x80070002)".
//
// Threads: every call may come from any thread and may block on the file system, so callers
// keep writes off the main thread. Each call is applied by itself; no sequence of calls is
// atomic, so of two overlapping writers of one value the later one wins. A key handle is closed
// when it is destroyed; it never caches: each call reads or changes the store afresh.

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace quelt::platform {

// Value types, numbered as the system numbers them. Other numbers pass through unchanged.
enum class RegistryType : std::uint32_t {
  kNone = 0,
  kString = 1,        // REG_SZ
  kExpandString = 2,  // REG_EXPAND_SZ
  kBinary = 3,        // REG_BINARY
  kDword = 4,         // REG_DWORD
  kMultiString = 7,   // REG_MULTI_SZ
  kQword = 11,        // REG_QWORD
};

struct RegistryValue {
  RegistryType type = RegistryType::kNone;
  std::vector<std::uint8_t> data;
};

class RegistryKey {
 public:
  virtual ~RegistryKey() = default;
  // The value's type and bytes; a missing value fails with the not-found code.
  virtual Result<RegistryValue> query_value(std::string_view name) = 0;
  // Creates or replaces the value. Fails with the access-denied code on a key opened for
  // reading only.
  virtual Status set_value(std::string_view name, RegistryType type,
                           std::span<const std::uint8_t> data) = 0;
  // Removes the value; a missing value fails with the not-found code.
  virtual Status delete_value(std::string_view name) = 0;
};

class Registry {
 public:
  virtual ~Registry() = default;

  enum class Access { kRead, kReadWrite };

  // Opens an existing key; never creates one. A missing key fails with the not-found code.
  virtual Result<std::unique_ptr<RegistryKey>> open_key(std::string_view path, Access access) = 0;
  // Opens a key for reading and writing, creating it and any missing parent keys.
  virtual Result<std::unique_ptr<RegistryKey>> create_key(std::string_view path) = 0;

  // Tells the desktop that the user's URL and file associations changed, so that it reads them
  // again. Never fails; the caller cannot act on a failure.
  virtual void notify_association_changed() = 0;
};

}  // namespace quelt::platform
