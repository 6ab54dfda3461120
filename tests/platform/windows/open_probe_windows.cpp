// A stand-in for the user's default application in the tests of the system opener: registered
// as the handler of a link scheme or a file type, it writes the argument the shell started it
// with (its second) into the file named by its first, as UTF-8, and ends.

#include <windows.h>

#include <shellapi.h>

#include <string>

int main() {
  int count = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (argv == nullptr || count < 3) return 2;
  const std::wstring argument = argv[2];
  std::string text(static_cast<std::size_t>(::WideCharToMultiByte(CP_UTF8, 0, argument.c_str(),
                                                                  static_cast<int>(argument.size()),
                                                                  nullptr, 0, nullptr, nullptr)),
                   '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, argument.c_str(), static_cast<int>(argument.size()),
                        text.data(), static_cast<int>(text.size()), nullptr, nullptr);
  // Written under another name and then renamed, so that a reader never sees half of it.
  const std::wstring target = argv[1];
  const std::wstring temporary = target + L".part";
  const HANDLE file = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 3;
  DWORD written = 0;
  ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  ::CloseHandle(file);
  return ::MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 4;
}
