#include "platform/windows/known_folders_windows.hpp"

// windows.h first: the other system headers build on it.
#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

namespace quelt::platform::windows {
namespace {

std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id, DWORD flags) {
  PWSTR path = nullptr;
  const HRESULT result = ::SHGetKnownFolderPath(id, flags, nullptr, &path);
  std::optional<std::filesystem::path> folder;
  if (SUCCEEDED(result) && path != nullptr && path[0] != L'\0') {
    folder = std::filesystem::path(path);
    if (!folder->is_absolute()) {
      folder.reset();
    }
  }
  ::CoTaskMemFree(path);
  return folder;
}

}  // namespace

std::optional<std::filesystem::path> ShellKnownFolders::local_app_data() {
  return known_folder(FOLDERID_LocalAppData, KF_FLAG_DEFAULT);
}

std::optional<std::filesystem::path> ShellKnownFolders::roaming_app_data() {
  return known_folder(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT);
}

std::optional<std::filesystem::path> ShellKnownFolders::downloads() {
  // Not verified: a download into a missing Downloads folder creates it, which needs its path.
  return known_folder(FOLDERID_Downloads, KF_FLAG_DONT_VERIFY);
}

}  // namespace quelt::platform::windows
