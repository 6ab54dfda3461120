#pragma once
// The program's one URL parser: the WHATWG URL Standard's basic parser (no state override),
// its host parser and its serialiser.
//
// A Url is an immutable value; every accessor is cheap and thread-safe. Parsing never throws
// for any input (arbitrary bytes are read as UTF-8, ill-formed sequences as U+FFFD) and fails
// with a short lower-case text that may be passed through to the web UI unchanged.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace quelt::url {

enum class HostKind {
  kNone,    // the URL has no host ("mailto:x", "about:blank")
  kEmpty,   // an empty host ("file:///x", "foo://")
  kDomain,  // an ASCII domain, lower case
  kIpv4,
  kIpv6,
  kOpaque,  // the percent-encoded host of a non-special URL
};

class Url;

// Parses `input`, relative to `base` when given. Failure texts name the fault, for example
// "relative URL without a base", "invalid port number", "invalid IPv6 address".
Result<Url> parse(std::string_view input, const Url* base = nullptr);

class Url {
 public:
  // The serialised URL, fragment included.
  const std::string& href() const { return href_; }

  // Lower-case scheme without the colon ("https").
  const std::string& scheme() const { return scheme_; }
  // The scheme with its colon ("https:").
  std::string protocol() const { return scheme_ + ":"; }
  // http, https, ws, wss, ftp and file.
  bool is_special() const;

  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }

  bool has_host() const { return host_kind_ != HostKind::kNone; }
  HostKind host_kind() const { return host_kind_; }
  // The serialised host (IPv6 in brackets); empty when there is none or it is empty.
  const std::string& hostname() const { return host_; }
  // hostname, then ":" and the port when there is one.
  std::string host() const;

  // The port; a scheme's default port is never stored.
  std::optional<std::uint16_t> port() const { return port_; }
  // The port, or the scheme's default port when none is stored.
  std::optional<std::uint16_t> port_or_default() const;

  bool has_opaque_path() const { return opaque_path_; }
  // The serialised path ("/a/b", or the opaque path text).
  const std::string& pathname() const { return pathname_; }

  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }
  // "?query" / "#fragment", or empty when absent or empty.
  std::string search() const;
  std::string hash() const;

  // The serialised origin: "scheme://host[:port]" for http(s), ws(s) and ftp, the inner
  // URL's origin for blob URLs of those schemes, and "null" otherwise.
  std::string origin() const;

  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

 private:
  friend class Parser;

  Url() = default;
  void serialise();

  std::string scheme_;
  std::string username_;
  std::string password_;
  HostKind host_kind_ = HostKind::kNone;
  std::string host_;
  std::optional<std::uint16_t> port_;
  bool opaque_path_ = false;
  std::vector<std::string> segments_;  // when the path is a list
  std::string pathname_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
  std::string href_;
};

// The default port of a special scheme ("http" → 80); nothing for "file" and other schemes.
std::optional<std::uint16_t> default_port(std::string_view scheme);

}  // namespace quelt::url
