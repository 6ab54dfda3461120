#pragma once
// A stand-in for the user's default applications: the open probe (open_probe_windows.exe)
// registered as the handler of a link scheme or of a file type, for the life of the object. The
// probe writes the argument the shell started it with into a file that the test then reads.
//
// The classes go into HKEY_CLASSES_ROOT of the test's own prefix: wine's ShellExecuteExW reads
// no per-user classes (HKCU\Software\Classes), which Windows merges in. Anything the object
// replaced is put back when it ends.

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/windows/system_error_windows.hpp"

namespace quelt::platform::windows::testing {

// A path of the build machine as wine sees it (its drive Z: is the root of the file system).
inline std::filesystem::path build_machine_path(const std::string& unix_path) {
  if (unix_path.empty() || unix_path.front() != '/') return unix_path;
  std::string path = "Z:" + unix_path;
  for (auto& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

class ShellProbe {
 public:
  // `output`: where the probe writes the argument it was started with.
  ShellProbe(std::filesystem::path probe, std::filesystem::path output)
      : probe_(std::move(probe)), output_(std::move(output)) {}
  ShellProbe(const ShellProbe&) = delete;
  ShellProbe& operator=(const ShellProbe&) = delete;
  ~ShellProbe() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) restore(*it);
  }

  // The probe as the handler of links of `scheme`.
  bool handle_scheme(const std::wstring& scheme) {
    return set(scheme, L"", L"URL:" + scheme) && set(scheme, L"URL Protocol", L"") &&
           set(scheme + L"\\shell\\open\\command", L"", command());
  }
  // The probe as the handler of files whose name ends in `extension` (".pdf").
  bool handle_extension(const std::wstring& extension) {
    const std::wstring prog_id = L"QueltProbe" + extension;
    return set(extension, L"", prog_id) && set(prog_id + L"\\shell\\open\\command", L"", command());
  }

  // What the probe received, once it has written it (within `patience`).
  std::optional<std::string> received(std::chrono::seconds patience = std::chrono::seconds(30)) {
    const auto give_up = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < give_up) {
      std::ifstream in(output_, std::ios::binary);
      if (in) return std::string(std::istreambuf_iterator<char>(in), {});
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }
  void forget() { std::filesystem::remove(output_); }

 private:
  struct Saved {
    std::wstring key;
    std::wstring name;
    std::optional<std::wstring> old;
    bool key_existed;
  };

  std::wstring command() const {
    return L"\"" + probe_.native() + L"\" \"" + output_.native() + L"\" \"%1\"";
  }

  bool set(const std::wstring& key, const std::wstring& name, const std::wstring& data) {
    HKEY existing = nullptr;
    const bool key_existed =
        ::RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &existing) == ERROR_SUCCESS;
    std::optional<std::wstring> old;
    if (key_existed) {
      DWORD type = 0;
      DWORD size = 0;
      if (::RegQueryValueExW(existing, name.c_str(), nullptr, &type, nullptr, &size) ==
              ERROR_SUCCESS &&
          type == REG_SZ) {
        std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
        ::RegQueryValueExW(existing, name.c_str(), nullptr, &type,
                           reinterpret_cast<BYTE*>(value.data()), &size);
        value.resize(size / sizeof(wchar_t));
        while (!value.empty() && value.back() == L'\0') value.pop_back();
        old = value;
      }
      ::RegCloseKey(existing);
    }
    saved_.push_back(Saved{key, name, old, key_existed});
    HKEY opened = nullptr;
    if (::RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                          &opened, nullptr) != ERROR_SUCCESS) {
      return false;
    }
    const bool written =
        ::RegSetValueExW(opened, name.c_str(), 0, REG_SZ,
                         reinterpret_cast<const BYTE*>(data.c_str()),
                         static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
    ::RegCloseKey(opened);
    return written;
  }

  static void restore(const Saved& saved) {
    if (!saved.key_existed) {
      ::RegDeleteTreeW(HKEY_CLASSES_ROOT, saved.key.c_str());
      return;
    }
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_CLASSES_ROOT, saved.key.c_str(), 0, KEY_ALL_ACCESS, &key) !=
        ERROR_SUCCESS) {
      return;
    }
    if (saved.old) {
      ::RegSetValueExW(key, saved.name.c_str(), 0, REG_SZ,
                       reinterpret_cast<const BYTE*>(saved.old->c_str()),
                       static_cast<DWORD>((saved.old->size() + 1) * sizeof(wchar_t)));
    } else {
      ::RegDeleteValueW(key, saved.name.c_str());
    }
    ::RegCloseKey(key);
  }

  std::filesystem::path probe_;
  std::filesystem::path output_;
  std::vector<Saved> saved_;
};

}  // namespace quelt::platform::windows::testing
