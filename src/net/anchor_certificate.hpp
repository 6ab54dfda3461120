#pragma once
// Trust anchors in the form OpenSSL can use: a synthetic self-issued CA certificate per anchor.
//
// OpenSSL's root store holds certificates, not bare name-and-key anchors. The synthetic
// certificate carries exactly the anchor's subject (also as issuer), its key info and its name
// constraints, basic constraints CA:TRUE, a validity without practical bounds, and a signature
// algorithm of the key's own type, so that OpenSSL recognises it as self-signed. Its signature
// bytes are a placeholder: OpenSSL never checks the self-signature of a trust anchor unless
// X509_V_FLAG_CHECK_SS_SIGNATURE is set, and nothing here sets it. An anchor's validity and
// signature are not part of an anchor, so none is enforced.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "net/openssl_handles.hpp"
#include "net/trust_anchor.hpp"
#include "util/result.hpp"

namespace quelt::net {

// One anchor with its own copy of the bytes and its synthetic certificate.
struct AnchorCertificate {
  std::vector<std::uint8_t> subject;
  std::vector<std::uint8_t> subject_public_key_info;
  std::optional<std::vector<std::uint8_t>> name_constraints;
  X509Ptr certificate;
};

// The DER of the synthetic certificate for `anchor`. Fails (kInternal) when the key info does
// not parse as a public key of a supported type (RSA, EC, Ed25519, Ed448).
Result<std::vector<std::uint8_t>> anchor_certificate_der(const TrustAnchor& anchor);

Result<AnchorCertificate> make_anchor_certificate(const TrustAnchor& anchor);

}  // namespace quelt::net
