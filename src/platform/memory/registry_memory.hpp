#pragma once
// In-memory registry with fault injection and a record of every call, for headless tests.
//
// Thread-safe: key handles may be used from any thread, and outlive nothing (they share the
// store with the registry).

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry.hpp"
#include "platform/registry_values.hpp"

namespace quelt::platform::memory {

class MemoryRegistry final : public Registry {
 public:
  MemoryRegistry();

  Result<std::unique_ptr<RegistryKey>> open_key(std::string_view path, Access access) override;
  Result<std::unique_ptr<RegistryKey>> create_key(std::string_view path) override;
  void notify_association_changed() override;

  // One call through the port, as recorded: "open" (read), "open-rw", "create", "query", "set",
  // "delete"; the key's path as the caller wrote it, and the value name for value calls.
  struct Call {
    std::string operation;
    std::string path;
    std::string name;
  };

  // The `n`th port call from now on (1: the next one) fails with `code` and changes nothing.
  void fail_call(std::size_t n, std::uint32_t code = kErrorAccessDenied);
  // Every call of `operation` (as in Call; "open" matches both open modes) on the key `path`
  // fails with `code`; value calls match only when `name` is given and equal. Paths and names
  // compare as the registry compares them.
  void fail_when(std::string operation, std::string path, std::optional<std::string> name,
                 std::uint32_t code = kErrorAccessDenied);
  void clear_failures();

  // Set-up and inspection that bypass the port: nothing is recorded and nothing fails.
  void put(std::string_view path, std::string_view name, RegistryValue value);
  void put_text(std::string_view path, std::string_view name, std::string_view text,
                RegistryType type = RegistryType::kString);
  void create(std::string_view path);
  std::optional<RegistryValue> value(std::string_view path, std::string_view name) const;
  std::optional<std::string> text(std::string_view path, std::string_view name) const;
  bool key_exists(std::string_view path) const;
  void erase(std::string_view path, std::string_view name);

  std::vector<Call> calls() const;
  void clear_calls();
  std::size_t notifications() const;

  struct Store;

 private:
  std::shared_ptr<Store> store_;
};

}  // namespace quelt::platform::memory
