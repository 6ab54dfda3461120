#pragma once
// The program's fixed names and the build constants that must agree everywhere they are used.

#include <string_view>

namespace quelt::context {

inline constexpr std::string_view kProductName = "Quelt Mail";
inline constexpr std::string_view kVersion = "1.4.85";
// Names the data folder; must be the same wherever the program looks for its files.
inline constexpr std::string_view kAppIdentifier = "com.queltmail.desk";
inline constexpr std::string_view kPackageName = "quelt-mail-desktop";
inline constexpr std::string_view kDeepLinkScheme = "quelt";
inline constexpr std::string_view kExecutableName = "quelt-mail";

// The application's own content: a custom scheme with a fixed host. It is deliberately not a
// *.localhost host of http(s), which on Linux would reach a real loopback server.
inline constexpr std::string_view kAppScheme = "quelt-app";
inline constexpr std::string_view kAppOrigin = "quelt-app://localhost";

// The development server; counts as the application's own content only in development builds.
inline constexpr std::string_view kDevUrl = "http://127.0.0.1:1420/";
inline constexpr std::string_view kFrontendDist = "../dist-native";

#ifdef QUELT_DEVELOPMENT_BUILD
inline constexpr bool kDevelopmentBuild = true;
#else
inline constexpr bool kDevelopmentBuild = false;
#endif

// The updater's manifest always names the newest published release.
inline constexpr std::string_view kUpdateEndpoint =
    "https://code.hosting.invalid/queltmail/desktop/releases/latest/download/latest_v2.json";
// Standard base64 of the two-line minisign public key file that update signatures are checked
// against. Only the public half exists in this repository.
inline constexpr std::string_view kUpdatePublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IEIyNDEwMkMxMEQ5NkY1NTgKUldSWTlaWU53UUpCc3"
    "FYMHM3Q1NsbkJuQXNjNjZvQ2JDamxWRXdsOEJzWGJZR1VidURYMHcyTXcK";

}  // namespace quelt::context
