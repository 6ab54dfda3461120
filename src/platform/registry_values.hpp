#pragma once
// Shared rules of the registry port: error codes and their texts, text values as UTF-16LE, and
// the letter-case folding of key paths and value names. Every backend and every caller uses
// these, so that they agree byte for byte.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.hpp"
#include "util/result.hpp"

namespace quelt::platform {

// The system's error codes that the backends answer with.
inline constexpr std::uint32_t kErrorFileNotFound = 2;
inline constexpr std::uint32_t kErrorAccessDenied = 5;
inline constexpr std::uint32_t kErrorInvalidData = 13;
inline constexpr std::uint32_t kErrorInvalidParameter = 87;
inline constexpr std::uint32_t kErrorRegistryCorrupt = 1009;
inline constexpr std::uint32_t kErrorRegistryCannotRead = 1012;
inline constexpr std::uint32_t kErrorRegistryCannotWrite = 1013;

// A Win32 code as its HRESULT: 0x8007 and the low 16 bits; zero stays zero.
std::uint32_t hresult_from_win32(std::uint32_t code);

// "<message> (0x8007XXXX)": the message with trailing white space removed, a blank and the
// HRESULT in upper-case hexadecimal; the HRESULT alone when there is no message.
std::string windows_error_text(std::uint32_t code, std::string_view system_message);
// The same with the system's message for the codes above; the HRESULT alone for others.
std::string windows_error_text(std::uint32_t code);

// A failure carrying the Windows error text of `code`.
std::unexpected<Error> fail_registry(std::uint32_t code);
// The same with the system's own message for the code (a backend on the real system).
std::unexpected<Error> fail_registry(std::uint32_t code, std::string_view system_message);

// The data of a text value: UTF-16LE followed by one terminating NUL. Ill-formed UTF-8 in
// `text` becomes U+FFFD.
std::vector<std::uint8_t> registry_text_bytes(std::string_view text);

// A value read as text: accepted with type kString or kExpandString (nothing is expanded); all
// trailing NUL code units are removed and the rest must be well-formed UTF-16 (no unpaired
// surrogate). Nothing for any other value. An odd trailing byte is ignored.
std::optional<std::string> registry_text(const RegistryValue& value);

// The components of a key path ("" is the user's root and has none). Nothing when a component
// is empty (a leading, trailing or doubled backslash) or the path is not well-formed UTF-8;
// backends answer that with kErrorInvalidParameter.
std::optional<std::vector<std::string_view>> registry_path_parts(std::string_view path);

// Whether a value name is acceptable: well-formed UTF-8 (the empty name is the default value).
bool valid_registry_value_name(std::string_view name);

// A key path or value name folded for comparison: letters of the Latin, Greek and Cyrillic
// alphabets compare without regard to case; everything else compares exactly.
std::string fold_registry_name(std::string_view name);

}  // namespace quelt::platform
