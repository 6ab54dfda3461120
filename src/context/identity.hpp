#pragma once
// The program's fixed names.

#include <string_view>

namespace quelt::context {

inline constexpr std::string_view kProductName = "Quelt Mail";
inline constexpr std::string_view kVersion = "0.1.0";
inline constexpr std::string_view kAppIdentifier = "com.queltmail.desk";
inline constexpr std::string_view kDeepLinkScheme = "quelt";
inline constexpr std::string_view kExecutableName = "quelt-mail";

}  // namespace quelt::context
