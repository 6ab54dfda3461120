#pragma once
// The server-certificate verifier of every connection to the service: the standard web-PKI
// check against the compiled-in anchors, then, for the service's own hosts only, a pin pass
// that accepts the certificate only when a verified path to an anchor holds a pinned key.
//
// Verify, then pin: a certificate the standard check refuses is refused with that check's own
// error, never as "pin mismatch". Hosts outside the service's domain and servers addressed by
// IP get the standard check alone. Nothing here can be switched off.
//
// Everything is immutable after construction and safe to use from several handshakes on
// several threads at once (OpenSSL's stores and certificates are read-only here).

#include <openssl/x509.h>

#include <cstddef>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "net/anchor_certificate.hpp"
#include "net/certificate_pins.hpp"
#include "net/openssl_handles.hpp"
#include "net/trust_anchor.hpp"
#include "util/result.hpp"

namespace quelt::net {

// Bounds of path building, shared by the standard check and the pin pass: the most
// intermediates one path may hold, the most complete candidate paths the pin pass verifies,
// and the most path steps (an issuer found, anchor or intermediate) it takes while looking for
// them. Looking issuers up costs no steps: anchors and intermediates are found by name.
inline constexpr int kMaxPathIntermediates = 8;
inline constexpr std::size_t kMaxPinCandidatePaths = 16;
inline constexpr std::size_t kMaxPinSearchSteps = 512;

// Why a certificate was refused.
struct TlsVerifyError {
  enum class Kind {
    kStandard,  // the standard check failed; `x509_error` holds OpenSSL's code
    kGeneral,   // "cert parse" or "pin mismatch"
  };
  Kind kind = Kind::kGeneral;
  int x509_error = X509_V_OK;
  std::string text;
};

// The certificates a server presented: borrowed, valid for the call.
struct PresentedChain {
  X509* end_entity = nullptr;
  std::span<X509* const> intermediates;  // in the order sent
};

// The TLS library's web-PKI verifier over a root store built from the anchors.
class StandardVerifier {
 public:
  // Fails with "standard certificate verifier: " and the reason when the store cannot be built
  // (no anchors). The store shares the anchors' certificates: one parsed copy serves both it
  // and the pin pass.
  static Result<std::shared_ptr<const StandardVerifier>> build(
      std::span<const AnchorCertificate> anchors);

  // The chain must lead from the end-entity through the sent intermediates to a root of the
  // store, be valid at `now`, allow server authentication and match `server_name` (a DNS name
  // without trailing dots, or an IP address). Nothing means verified; `built`, when given,
  // then holds the path the check verified: the end-entity, the intermediates upward and the
  // root.
  std::optional<TlsVerifyError> verify(const PresentedChain& chain, std::string_view server_name,
                                       std::time_t now,
                                       std::vector<X509Ptr>* built = nullptr) const;

  std::string debug_text() const;

  StandardVerifier(const StandardVerifier&) = delete;
  StandardVerifier& operator=(const StandardVerifier&) = delete;
  ~StandardVerifier() = default;

 private:
  StandardVerifier() = default;
  X509StorePtr store_;
  std::vector<X509Ptr> roots_;
};

// The program's verifier: the standard verifier as delegate and the decoded pins in table
// order. The pin pass uses `anchors`, the anchor table itself (not the delegate's store),
// through `anchors_by_subject` (index_anchors_by_subject of the same table).
struct PinnedVerifier {
  std::shared_ptr<const StandardVerifier> delegate;
  std::vector<PinDigest> pins;
  std::shared_ptr<const std::vector<AnchorCertificate>> anchors;
  std::multimap<unsigned long, std::size_t> anchors_by_subject;
};

// Positions in `anchors` by a key of the subject name (OpenSSL's canonical name hash), in
// table order among equal keys.
std::multimap<unsigned long, std::size_t> index_anchors_by_subject(
    std::span<const AnchorCertificate> anchors);

// "PinnedVerifier { delegate: ..., pins: [...] }".
std::string format_pinned_verifier_debug(const PinnedVerifier& verifier);

// One complete candidate path of the pin pass: end-entity, intermediates from the end-entity's
// issuer upward, and the anchor that ends it.
struct CandidatePath {
  X509* end_entity = nullptr;
  std::span<X509* const> intermediates;
  const AnchorCertificate* anchor = nullptr;
};

enum class PinCheck { kAccept, kRefuse };

// The per-path check: the end-entity's key, then each intermediate's upward, then the anchor's
// stored key info (with its SEQUENCE header put in front); the first pinned digest accepts.
PinCheck check_certificate_pins(const PinnedVerifier& verifier, const CandidatePath& path);

// The whole verification of one presented chain for `server_name` (as the connection was
// opened: letters in any case, trailing dots allowed). Nothing means accepted. The stapled
// OCSP response is accepted for the interface's sake and not evaluated.
std::optional<TlsVerifyError> verify_pinned_server_cert(const PinnedVerifier& verifier,
                                                        const PresentedChain& chain,
                                                        std::string_view server_name,
                                                        std::span<const std::uint8_t> ocsp,
                                                        std::time_t now);

// Whether `name` is an IPv4 or IPv6 address literal (without brackets).
bool is_ip_address(std::string_view name);

}  // namespace quelt::net
