#include "platform/windows/system_opener_windows.hpp"

#include <windows.h>

#include <shellapi.h>

#include <algorithm>

#include "platform/windows/com_apartment_windows.hpp"
#include "platform/windows/system_error_windows.hpp"

namespace quelt::platform::windows {
namespace {

// What PATHEXT holds on a system where nobody changed it.
constexpr std::wstring_view kDefaultPathExt =
    L".COM;.EXE;.BAT;.CMD;.VBS;.VBE;.JS;.JSE;.WSF;.WSH;.MSC";
// Programs the shell starts as such without PATHEXT naming them.
constexpr std::wstring_view kProgramExtensions[] = {L".exe", L".com", L".scr", L".pif",
                                                    L".cpl", L".hta", L".msi", L".lnk"};

wchar_t ascii_lower(wchar_t c) { return c >= L'A' && c <= L'Z' ? c - L'A' + L'a' : c; }

Status shell_open(const std::wstring& target) {
  ComApartment com;
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // No dialog of the shell's own; the call returns once the handler has been started.
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = nullptr;  // the type's default verb
  info.lpFile = target.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (::ShellExecuteExW(&info) == FALSE) {
    return fail_last_os_error();
  }
  return {};
}

}  // namespace

std::wstring shell_extension(std::wstring_view name) {
  while (!name.empty() && (name.back() == L'.' || name.back() == L' ')) {
    name.remove_suffix(1);
  }
  const auto dot = name.rfind(L'.');
  if (dot == std::wstring_view::npos || dot == 0) return {};
  std::wstring extension(name.substr(dot));
  std::transform(extension.begin(), extension.end(), extension.begin(), ascii_lower);
  return extension;
}

std::vector<std::wstring> path_extensions(std::wstring_view pathext) {
  std::vector<std::wstring> extensions;
  while (!pathext.empty()) {
    const auto end = std::min(pathext.find(L';'), pathext.size());
    std::wstring entry(pathext.substr(0, end));
    pathext.remove_prefix(std::min(end + 1, pathext.size()));
    std::transform(entry.begin(), entry.end(), entry.begin(), ascii_lower);
    if (entry.size() > 1 && entry.front() == L'.') extensions.push_back(std::move(entry));
  }
  return extensions;
}

Status ShellSystemOpener::open_url(std::string_view url) {
  // The shell would read the text only up to a NUL.
  if (url.find('\0') != std::string_view::npos) {
    return fail("the link contains a NUL character", ErrorKind::kInvalidInput);
  }
  const auto wide = to_wide(url);
  if (!wide || wide->empty()) {
    return fail("invalid url", ErrorKind::kInvalidInput);
  }
  return shell_open(*wide);
}

Status ShellSystemOpener::open_path(const std::filesystem::path& path) {
  if (path.native().find(L'\0') != std::wstring::npos) {
    return fail("the path contains a NUL character", ErrorKind::kInvalidInput);
  }
  return shell_open(path.native());
}

bool ShellSystemOpener::runs_code(const std::filesystem::path& path) {
  const std::wstring extension = shell_extension(path.filename().native());
  if (extension.empty()) return false;
  for (const auto program : kProgramExtensions) {
    if (extension == program) return true;
  }
  // The user's PATHEXT adds to the system's list; it never takes a program type off it.
  std::wstring pathext(kDefaultPathExt);
  const DWORD length = ::GetEnvironmentVariableW(L"PATHEXT", nullptr, 0);
  if (length > 1) {
    std::wstring more(length, L'\0');
    more.resize(::GetEnvironmentVariableW(L"PATHEXT", more.data(), length));
    pathext += L';' + more;
  }
  const auto listed = path_extensions(pathext);
  return std::find(listed.begin(), listed.end(), extension) != listed.end();
}

}  // namespace quelt::platform::windows
