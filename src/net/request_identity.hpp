#pragma once
// The desktop request identity: what every request of the HTTPS bridge and every sync-socket
// handshake says about who is calling. One set of values, so that the service sees the same
// client on both roads. The page can change none of them.

#include <string_view>

namespace quelt::net {

// The desktop client's user agent: the product, the desktop client's protocol version and the
// platform the product ships for.
inline constexpr std::string_view kDesktopUserAgent = "QueltMail-Desktop/1.0 (Windows)";

// Sent as "x-quelt-client": the kind of client, the desktop web-view shell.
inline constexpr std::string_view kClientKind = "desktop-webview";

// The page origin in its https form (the pseudo-host under which the shell serves the
// application's pages; no port, no trailing slash) and the referer derived from it.
inline constexpr std::string_view kPageOrigin = "https://quelt-app.localhost";
inline constexpr std::string_view kPageReferer = "https://quelt-app.localhost/";

}  // namespace quelt::net
