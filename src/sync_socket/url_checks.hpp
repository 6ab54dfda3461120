#pragma once
// The checks of a sync-socket URL before anything connects, in the order their failures are
// reported, and the handshake request's host and target. Pure; any thread.

#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace quelt::sync_socket {

inline constexpr std::string_view kInvalidUrl = "invalid sync socket url";
inline constexpr std::string_view kRequiresWss = "sync socket requires wss";
inline constexpr std::string_view kCarriesCredentials =
    "sync socket url must not carry credentials";
inline constexpr std::string_view kPortNotAllowed = "sync socket port is not allowed";
inline constexpr std::string_view kHostNotAllowed = "sync socket host is not allowed";

// The one port a sync socket connects to.
inline constexpr std::uint16_t kSyncSocketPort = 443;

// Where an admitted URL connects and what its opening handshake asks for.
struct SyncSocketTarget {
  std::string host;    // the URL's host as parsed: the TLS server name and the Host header
  std::string target;  // the request target: the path and the query, never the fragment
};

// Parses `url` with the program's URL parser and applies, in order: wss only, no user name
// or password, no port but 443, a host of the service's domain (lowered, trailing dots
// removed, for this test only), a request target that a handshake can carry. The first
// failure is the answer, with its text above.
Result<SyncSocketTarget> check_sync_socket_url(std::string_view url);

}  // namespace quelt::sync_socket
