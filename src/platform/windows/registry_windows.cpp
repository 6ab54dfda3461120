/*
 * Reads and changes registry values under HKEY_CURRENT_USER. WindowsRegistry turns a path into a
 * full wide path and opens or creates the key; the WindowsRegistryKey it returns owns the handle
 * and makes the value calls on it. Paths and value names are checked before the system sees them,
 * and a refused one fails in the same form as a code the system returned.
 */
#include "platform/windows/registry_windows.hpp"

#include <shlobj.h>

#include <vector>

#include "platform/registry_values.hpp"
#include "platform/windows/system_error_windows.hpp"

namespace quelt::platform::windows {
namespace {

// Registry functions return their error code instead of setting the thread's last error, so the
// code is passed in.
std::unexpected<Error> registry_failure(LSTATUS code) {
  const auto value = static_cast<DWORD>(code);
  return fail_registry(value, system_message(value));
}

Result<std::wstring> value_name(std::string_view name) {
  auto wide = valid_registry_value_name(name) ? to_wide(name) : std::nullopt;
  if (!wide) {
    return fail_registry(kErrorInvalidParameter, system_message(kErrorInvalidParameter));
  }
  return std::move(*wide);
}

class WindowsRegistryKey final : public RegistryKey {
 public:
  // Takes ownership of an open key; copying is deleted so that the handle is closed once.
  explicit WindowsRegistryKey(HKEY key) : key_(key) {}
  WindowsRegistryKey(const WindowsRegistryKey&) = delete;
  WindowsRegistryKey& operator=(const WindowsRegistryKey&) = delete;
  ~WindowsRegistryKey() override { ::RegCloseKey(key_); }

  Result<RegistryValue> query_value(std::string_view name) override {
    auto wide = value_name(name);
    if (!wide) return fail(std::move(wide.error()));
    // The value may grow between the two calls; ask again until the buffer holds it.
    std::vector<std::uint8_t> data;
    // The first pass has no buffer and only learns the size: a value of 12 bytes succeeds with
    // size 12, and the loop goes round with room for 12. An empty value ends on the first pass,
    // since 0 is not less than 0.
    for (;;) {
      DWORD type = REG_NONE;
      auto size = static_cast<DWORD>(data.size());
      const LSTATUS status = ::RegQueryValueExW(key_, wide->c_str(), nullptr, &type,
                                                data.empty() ? nullptr : data.data(), &size);
      if (status == ERROR_MORE_DATA || (status == ERROR_SUCCESS && data.size() < size)) {
        data.resize(size);
        continue;
      }
      if (status != ERROR_SUCCESS) {
        return registry_failure(status);
      }
      // The value may have shrunk since its size was learnt; keep only the bytes written.
      data.resize(size);
      return RegistryValue{static_cast<RegistryType>(type), std::move(data)};
    }
  }

  Status set_value(std::string_view name, RegistryType type,
                   std::span<const std::uint8_t> data) override {
    auto wide = value_name(name);
    if (!wide) return fail(std::move(wide.error()));
    const LSTATUS status =
        ::RegSetValueExW(key_, wide->c_str(), 0, static_cast<DWORD>(type),
                         data.empty() ? nullptr : data.data(), static_cast<DWORD>(data.size()));
    if (status != ERROR_SUCCESS) {
      return registry_failure(status);
    }
    return {};
  }

  // Deleting a value that does not exist is a failure too, with the system's code for not found.
  Status delete_value(std::string_view name) override {
    auto wide = value_name(name);
    if (!wide) return fail(std::move(wide.error()));
    const LSTATUS status = ::RegDeleteValueW(key_, wide->c_str());
    if (status != ERROR_SUCCESS) {
      return registry_failure(status);
    }
    return {};
  }

 private:
  HKEY key_;
};

}  // namespace

Result<std::wstring> WindowsRegistry::full_path(std::string_view path) const {
  std::optional<std::wstring> wide;
  if (registry_path_parts(path)) {
    std::string joined = base_;
    // The separator goes in only between two non-empty parts: base "Software\T" and path "App"
    // give "Software\T\App", while an empty base leaves "App" and an empty path leaves the base
    // itself.
    if (!joined.empty() && !path.empty()) joined.push_back('\\');
    joined.append(path);
    wide = to_wide(joined);
  }
  if (!wide) {
    return fail_registry(kErrorInvalidParameter, system_message(kErrorInvalidParameter));
  }
  return std::move(*wide);
}

Result<std::unique_ptr<RegistryKey>> WindowsRegistry::open_key(std::string_view path,
                                                               Access access) {
  auto wide = full_path(path);
  if (!wide) return fail(std::move(wide.error()));
  const REGSAM rights = access == Access::kRead ? KEY_READ : (KEY_READ | KEY_WRITE);
  HKEY key = nullptr;
  const LSTATUS status = ::RegOpenKeyExW(HKEY_CURRENT_USER, wide->c_str(), 0, rights, &key);
  if (status != ERROR_SUCCESS) {
    return registry_failure(status);
  }
  return std::make_unique<WindowsRegistryKey>(key);
}

Result<std::unique_ptr<RegistryKey>> WindowsRegistry::create_key(std::string_view path) {
  auto wide = full_path(path);
  if (!wide) return fail(std::move(wide.error()));
  HKEY key = nullptr;
  // A key that already exists is opened with its values kept; the caller is not told which of the
  // two happened.
  const LSTATUS status =
      ::RegCreateKeyExW(HKEY_CURRENT_USER, wide->c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_READ | KEY_WRITE, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) {
    return registry_failure(status);
  }
  return std::make_unique<WindowsRegistryKey>(key);
}

void WindowsRegistry::notify_association_changed() {
  ::SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
}

}  // namespace quelt::platform::windows
