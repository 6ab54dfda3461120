#include "platform/windows/known_folders_windows.hpp"

// windows.h first: the other system headers build on it.
#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

namespace quelt::platform::windows {
namespace {

std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  // Not verified: a folder the user never opened (Downloads on a new profile) still resolves.
  const HRESULT result = ::SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &path);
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
  return known_folder(FOLDERID_LocalAppData);
}

std::optional<std::filesystem::path> ShellKnownFolders::roaming_app_data() {
  return known_folder(FOLDERID_RoamingAppData);
}

std::optional<std::filesystem::path> ShellKnownFolders::downloads() {
  return known_folder(FOLDERID_Downloads);
}

}  // namespace quelt::platform::windows
