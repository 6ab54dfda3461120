#pragma once
// The registry on Windows: keys under HKEY_CURRENT_USER, opened for reading with KEY_READ and
// for changing with KEY_READ | KEY_WRITE; created non-volatile with default security. Failures
// carry the Windows error text of the system's code, in the system's own words
// ("<message> (0x8007XXXX)"). Paths and value names are checked by the port's shared rules
// first (registry_values.hpp); a NUL character in either, which the system would cut the
// name at, is refused the same way, as an invalid parameter.
//
// Any thread; every handle is closed when its owner goes.

#include <windows.h>

#include <string>

#include "platform/registry.hpp"

namespace quelt::platform::windows {

class WindowsRegistry final : public Registry {
 public:
  WindowsRegistry() = default;
  // Every path is taken under `base` (a key path under HKEY_CURRENT_USER, which must exist)
  // instead of the user's root: tests keep to a key of their own this way.
  explicit WindowsRegistry(std::string base) : base_(std::move(base)) {}

  Result<std::unique_ptr<RegistryKey>> open_key(std::string_view path, Access access) override;
  Result<std::unique_ptr<RegistryKey>> create_key(std::string_view path) override;
  void notify_association_changed() override;

 private:
  Result<std::wstring> full_path(std::string_view path) const;

  std::string base_;
};

}  // namespace quelt::platform::windows
