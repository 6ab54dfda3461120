#pragma once
// The system's own words for a Win32 error code, in the two forms the program reports:
//   Windows error text  "<message> (0x8007XXXX)", the code as its HRESULT (registry, shell)
//   system error text   "<message> (os error <code>)" (files, processes, known folders)
// The message comes from FormatMessageW in the user's language, trailing white space removed.
// A code the system has no message for reads "0x8007XXXX" and "unknown error (os error N)".
// Any thread.

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace quelt::platform::windows {

// The system's message for `code`, trailing white space removed; empty when it has none.
std::string system_message(DWORD code);

std::string windows_error_text_of(DWORD code);
std::string os_error_text_of(DWORD code);
// The Windows error text of an HRESULT that a shell or COM call answered: the system's message
// for it and the code, "<message> (0x8XXXXXXX)", or the code alone.
std::string hresult_text(HRESULT result);

// A failure of kind kIo (kNotFound for a missing file or path, kRefused for denied access)
// carrying the system error text of `code`.
std::unexpected<Error> fail_os(DWORD code);
// The same for the calling thread's last error.
std::unexpected<Error> fail_last_os_error();

// UTF-8 to UTF-16 and back. to_wide answers nothing for ill-formed UTF-8 or an embedded NUL;
// from_wide replaces an unpaired surrogate by U+FFFD.
std::optional<std::wstring> to_wide(std::string_view text);
std::string from_wide(std::wstring_view text);

}  // namespace quelt::platform::windows
