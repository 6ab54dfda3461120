/*
 * Shows a file in its folder by turning the path into a shell item list and handing that to the
 * shell. COM must be ready before the shell calls and is released after them.
 */
#include "platform/windows/file_manager_windows.hpp"

#include <windows.h>

#include <shlobj.h>

#include "platform/windows/com_apartment_windows.hpp"
#include "platform/windows/system_error_windows.hpp"

namespace quelt::platform::windows {

Status ShellFileManager::show_item(const std::filesystem::path& file) {
  ComApartment com;
  PIDLIST_ABSOLUTE item = ::ILCreateFromPathW(file.c_str());
  if (item == nullptr) {
    // ILCreateFromPathW returns just null on failure, so a fixed code stands for it.
    return fail_os(ERROR_FILE_NOT_FOUND);
  }
  // With a count of zero the item itself is the one selected, and its parent folder is opened.
  const HRESULT shown = ::SHOpenFolderAndSelectItems(item, 0, nullptr, 0);
  ::ILFree(item);
  if (FAILED(shown)) {
    return fail(hresult_text(shown), ErrorKind::kUnavailable);
  }
  return {};
}

}  // namespace quelt::platform::windows
