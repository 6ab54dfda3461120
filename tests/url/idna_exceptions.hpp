#pragma once
#include <array>
#include <string_view>
#include <unicode/uchar.h>
namespace quelt::url {
struct UnicodeVersion { int major = 0; int minor = 0; auto operator<=>(const UnicodeVersion&) const = default; };
struct IdnaException { std::string_view input; UnicodeVersion fixed_in; std::string_view reason; };
inline UnicodeVersion icu_unicode_version() { UVersionInfo v; u_getUnicodeVersion(v); return {v[0], v[1]}; }
inline const IdnaException* find_idna_exception(std::string_view) { return nullptr; }
inline bool exception_reason_holds(const IdnaException&) { return true; }
}
