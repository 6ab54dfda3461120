#pragma once
// A test PKI made at run time with the OpenSSL API: roots, intermediates (also cross-signed
// ones that share a subject and key), leaves with DNS names or IP addresses, expired leaves.
// All keys are P-256. Nothing here is ever used outside tests.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/openssl_handles.hpp"
#include "net/trust_anchor.hpp"

namespace quelt::net::testing {

struct TestCert {
  std::string name;  // the subject's common name
  std::shared_ptr<EVP_PKEY> key;
  std::shared_ptr<X509> cert;

  std::vector<std::uint8_t> der() const;
  // The DER SubjectPublicKeyInfo and its key pin (standard base64 of its SHA-256).
  std::vector<std::uint8_t> key_info_der() const;
  std::string pin() const;
  std::string pem() const;
};

// A trust anchor made from a root certificate; owns the bytes its spans point at.
class OwnedAnchor {
 public:
  explicit OwnedAnchor(const TestCert& root);
  OwnedAnchor(const OwnedAnchor&) = delete;
  OwnedAnchor& operator=(const OwnedAnchor&) = delete;
  const TrustAnchor& anchor() const { return anchor_; }

 private:
  std::vector<std::uint8_t> subject_;
  std::vector<std::uint8_t> key_info_;
  TrustAnchor anchor_;
};

struct CertOptions {
  std::vector<std::string> dns_names;
  std::vector<std::string> ip_addresses;
  // Validity relative to now.
  std::chrono::hours not_before{-24};
  std::chrono::hours not_after{24 * 30};
  // Reuse this key instead of making one (cross-signing).
  std::shared_ptr<EVP_PKEY> key;
  // A leaf without the server-authentication usage.
  bool client_auth_only = false;
};

std::shared_ptr<EVP_PKEY> make_key();

TestCert make_root(const std::string& name);
TestCert make_intermediate(const std::string& name, const TestCert& issuer,
                           const CertOptions& options = {});
TestCert make_leaf(const std::string& name, const TestCert& issuer, const CertOptions& options);

}  // namespace quelt::net::testing
