/*
 * Assembles an X.509 v3 certificate in DER piece by piece around a bare name and key, then has
 * OpenSSL parse the result. The anchor's fields arrive without their outer SEQUENCE header, so
 * each is wrapped before it is placed. The signature algorithm is derived from the wrapped key
 * info before the rest is built, because the same bytes go both inside the signed part and after
 * it. A failure in either step is handed up as an error, with no half-built certificate.
 */
#include "net/anchor_certificate.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <array>

namespace quelt::net {
namespace {

using Bytes = std::vector<std::uint8_t>;

void append(Bytes& out, std::span<const std::uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// AlgorithmIdentifier DER of a signature made with a key of the given type.
Result<Bytes> signature_algorithm_for(std::span<const std::uint8_t> key_info_der) {
  const unsigned char* cursor = key_info_der.data();
  EvpPkeyPtr key(d2i_PUBKEY(nullptr, &cursor, static_cast<long>(key_info_der.size())));
  // d2i_PUBKEY moves the cursor past what it consumed, so comparing it with the end also refuses a
  // valid key followed by extra bytes. OpenSSL's error queue is per thread; it is emptied so that
  // this failure does not linger there and get mixed into a later one.
  if (!key || cursor != key_info_der.data() + key_info_der.size()) {
    ERR_clear_error();
    return fail("anchor key info does not parse", ErrorKind::kInternal);
  }
  switch (EVP_PKEY_get_base_id(key.get())) {
    case EVP_PKEY_RSA:  // sha256WithRSAEncryption, NULL parameters
      return Bytes{0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                   0xF7, 0x0D, 0x01, 0x01, 0x0B, 0x05, 0x00};
    case EVP_PKEY_EC:  // ecdsa-with-SHA256
      return Bytes{0x30, 0x0A, 0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02};
    case EVP_PKEY_ED25519:
      return Bytes{0x30, 0x05, 0x06, 0x03, 0x2B, 0x65, 0x70};
    case EVP_PKEY_ED448:
      return Bytes{0x30, 0x05, 0x06, 0x03, 0x2B, 0x65, 0x71};
    default:
      return fail("anchor key type is not supported", ErrorKind::kInternal);
  }
}

}  // namespace

Result<Bytes> anchor_certificate_der(const TrustAnchor& anchor) {
  const Bytes name = der_sequence(anchor.subject);
  const Bytes key_info = der_sequence(anchor.subject_public_key_info);
  auto algorithm = signature_algorithm_for(key_info);
  if (!algorithm) {
    return fail(std::move(algorithm.error()));
  }

  // Validity: from 1950 (the earliest UTCTime) to 99991231235959Z, the "no expiry" value.
  static constexpr std::array<std::uint8_t, 15> kNotBefore = {
      0x17, 0x0D, '5', '0', '0', '1', '0', '1', '0', '0', '0', '0', '0', '0', 'Z'};
  // Two-digit UTCTime years reach only to 2049, so this date is a GeneralizedTime with a
  // four-digit year: 15 characters, hence length 0x0F, against 13 (0x0D) above.
  static constexpr std::array<std::uint8_t, 17> kNotAfter = {
      0x18, 0x0F, '9', '9', '9', '9', '1', '2', '3', '1', '2', '3', '5', '9', '5', '9', 'Z'};
  Bytes validity_contents;
  append(validity_contents, kNotBefore);
  append(validity_contents, kNotAfter);

  // basicConstraints, critical, CA:TRUE.
  static constexpr std::array<std::uint8_t, 17> kBasicConstraints = {
      0x30, 0x0F, 0x06, 0x03, 0x55, 0x1D, 0x13, 0x01, 0x01,
      0xFF, 0x04, 0x05, 0x30, 0x03, 0x01, 0x01, 0xFF};
  Bytes extensions;
  // This constant already includes its outer SEQUENCE header because its length is fixed. Name
  // constraints vary in size, so below just the head is constant and der_sequence computes the
  // lengths.
  append(extensions, kBasicConstraints);
  if (anchor.name_constraints) {
    static constexpr std::array<std::uint8_t, 8> kNameConstraintsHead = {
        0x06, 0x03, 0x55, 0x1D, 0x1E, 0x01, 0x01, 0xFF};  // nameConstraints, critical
    Bytes extension;
    append(extension, kNameConstraintsHead);
    // An extension's value is an OCTET STRING (0x04) that itself holds a complete DER value, hence
    // the double wrapping.
    append(extension, der_element(0x04, der_sequence(*anchor.name_constraints)));
    append(extensions, der_sequence(extension));
  }

  static constexpr std::array<std::uint8_t, 8> kVersionAndSerial = {
      0xA0, 0x03, 0x02, 0x01, 0x02,  // [0] version v3
      0x02, 0x01, 0x01};             // serial number 1
  Bytes tbs;
  // X.509 fixes the order of these fields and DER does not name them, so no append may be moved.
  append(tbs, kVersionAndSerial);
  append(tbs, *algorithm);
  append(tbs, name);  // issuer
  append(tbs, der_sequence(validity_contents));
  append(tbs, name);  // subject
  append(tbs, key_info);
  append(tbs, der_element(0xA3, der_sequence(extensions)));

  static constexpr std::array<std::uint8_t, 4> kPlaceholderSignature = {0x03, 0x02, 0x00, 0x00};
  Bytes certificate;
  append(certificate, der_sequence(tbs));
  append(certificate, *algorithm);
  append(certificate, kPlaceholderSignature);
  return der_sequence(certificate);
}

Result<AnchorCertificate> make_anchor_certificate(const TrustAnchor& anchor) {
  auto der = anchor_certificate_der(anchor);
  if (!der) {
    return fail(std::move(der.error()));
  }
  const unsigned char* cursor = der->data();
  X509Ptr certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der->size())));
  if (!certificate) {
    return fail("anchor certificate: " + take_openssl_error(), ErrorKind::kInternal);
  }
  AnchorCertificate out;
  out.subject.assign(anchor.subject.begin(), anchor.subject.end());
  out.subject_public_key_info.assign(anchor.subject_public_key_info.begin(),
                                     anchor.subject_public_key_info.end());
  if (anchor.name_constraints) {
    out.name_constraints.emplace(anchor.name_constraints->begin(), anchor.name_constraints->end());
  }
  out.certificate = std::move(certificate);
  return out;
}

}  // namespace quelt::net
