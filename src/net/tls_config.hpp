#pragma once
// The TLS client configuration of every connection to the service: OpenSSL's defaults, TLS 1.3
// and 1.2 only, no client certificate, no ALPN, and PinnedVerifier in place of OpenSSL's own
// chain verification. Built by build_pinned_tls_config for the shared HTTP client and afresh
// for every sync socket.
//
// Trust comes from the constructor only (TlsTrust): production passes nothing and gets the
// compiled-in anchors and pins and the system clock; tests pass their own. No environment
// variable or file is read.
//
// A TlsConfig is immutable and shared by every connection made with it, on any thread. The
// verifier lives as long as the OpenSSL context (and so every connection) that refers to it.

#include <openssl/ssl.h>

#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/ssl/context.hpp>

#include "net/key_pins.hpp"
#include "net/pinned_verifier.hpp"
#include "net/public_root_anchors.hpp"
#include "util/result.hpp"

namespace quelt::net {

struct TlsTrust {
  std::span<const TrustAnchor> anchors = PUBLIC_ROOT_ANCHORS;
  std::span<const std::string_view> pins = SERVICE_KEY_PINS;
  // The verification time; empty means the system clock.
  std::function<std::time_t()> clock;
};

class TlsConfig {
 public:
  TlsConfig(const TlsConfig&) = delete;
  TlsConfig& operator=(const TlsConfig&) = delete;
  ~TlsConfig() = default;

  // The OpenSSL context that new streams are made from. Making a stream does not change the
  // configuration; nothing else may be changed on it.
  boost::asio::ssl::context& context() const { return context_; }

  const PinnedVerifier& verifier() const { return *verifier_; }

  // Readies one connection before its handshake: SNI for a DNS name (never for an IP address),
  // and the server name the verifier checks. `server_name` is the URL's host without brackets;
  // trailing dots are dropped for SNI and for the name check. Fails only when OpenSSL does.
  Status prepare_connection(SSL* ssl, std::string_view server_name) const;

  // The verifier's refusal of this connection's certificate, when there was one: "pin
  // mismatch", "cert parse", or "invalid peer certificate: " and OpenSSL's reason.
  static std::optional<std::string> verification_failure(SSL* ssl);

 private:
  friend Result<std::shared_ptr<const TlsConfig>> build_pinned_tls_config(const TlsTrust& trust);
  explicit TlsConfig(boost::asio::ssl::context context,
                     std::shared_ptr<const PinnedVerifier> verifier);

  mutable boost::asio::ssl::context context_;
  std::shared_ptr<const PinnedVerifier> verifier_;
};

// Builds a new configuration with a new verifier; nothing is cached. Failures: "standard
// certificate verifier: ..." (no anchors), "pin decode: ..." / "pin must be 32 bytes" (the first
// bad pin), "protocol versions: ..." (OpenSSL refuses TLS 1.3 and 1.2).
Result<std::shared_ptr<const TlsConfig>> build_pinned_tls_config(const TlsTrust& trust = {});

}  // namespace quelt::net
