/*
 * Makes certificates in memory with OpenSSL and converts them to the forms the tests need: DER,
 * PEM, key pin and trust anchor. The three public makers all go through make_cert and differ in
 * the issuer, which is null for a self-signed root, and in the CA flag. An issuer must exist
 * before anything it signs. Key and certificate are shared pointers, so copies of a TestCert refer
 * to the same objects.
 */
#include "net/support/test_pki.hpp"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <stdexcept>

#include "net/certificate_pins.hpp"
#include "util/base64.hpp"

namespace quelt::net::testing {
namespace {

// Issuer and serial together identify a certificate, so each one takes the next number: 1000, then
// 1001.
std::atomic<long> next_serial{1000};

void check(bool ok, const char* what) {
  if (!ok) {
    throw std::runtime_error(std::string("test pki: ") + what + ": " + take_openssl_error());
  }
}

void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  // The context tells OpenSSL which certificate's key "hash" refers to and from which issuer
  // "keyid" is copied.
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  check(extension != nullptr, "extension");
  check(X509_add_ext(cert, extension, -1) == 1, "add extension");
  // X509_add_ext stores its own duplicate, so this one still has to be freed.
  X509_EXTENSION_free(extension);
}

// Strips the outer tag and length of a DER element, assuming a one-byte tag. A length byte below
// 0x80 is the length itself. Otherwise its low seven bits count the length bytes that follow: 30
// 82 01 0A gives count 2, length 0x010A = 266 and contents from offset 4.
std::vector<std::uint8_t> contents_of(const std::vector<std::uint8_t>& der) {
  std::size_t offset = 1;
  std::size_t length = der.at(offset++);
  if ((length & 0x80U) != 0) {
    const std::size_t count = length & 0x7FU;
    length = 0;
    for (std::size_t i = 0; i < count; ++i) {
      length = (length << 8U) | der.at(offset++);
    }
  }
  return {der.begin() + static_cast<std::ptrdiff_t>(offset),
          der.begin() + static_cast<std::ptrdiff_t>(offset + length)};
}

TestCert make_cert(const std::string& name, const TestCert* issuer, bool ca,
                   const CertOptions& options) {
  TestCert out;
  out.name = name;
  out.key = options.key ? options.key : make_key();
  X509* cert = X509_new();
  check(cert != nullptr, "new certificate");
  out.cert = std::shared_ptr<X509>(cert, X509_free);
  // The version field counts from zero, so 2 means v3, which extensions require.
  check(X509_set_version(cert, 2) == 1, "version");
  ASN1_INTEGER_set(X509_get_serialNumber(cert), next_serial.fetch_add(1));
  X509_NAME* subject = X509_get_subject_name(cert);
  check(X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1,
                                   0) == 1,
        "subject");
  check(X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("Quelt Test PKI"), -1, -1,
                                   0) == 1,
        "subject");
  // Without an issuer the certificate names and signs itself. Its subject has to be filled in by
  // now, because the issuer name is copied from it.
  X509* issuer_cert = issuer != nullptr ? issuer->cert.get() : cert;
  EVP_PKEY* issuer_key = issuer != nullptr ? issuer->key.get() : out.key.get();
  check(X509_set_issuer_name(cert, X509_get_subject_name(issuer_cert)) == 1, "issuer");
  const auto seconds = [](std::chrono::hours hours) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(hours).count());
  };
  X509_gmtime_adj(X509_getm_notBefore(cert), seconds(options.not_before));
  X509_gmtime_adj(X509_getm_notAfter(cert), seconds(options.not_after));
  check(X509_set_pubkey(cert, out.key.get()) == 1, "public key");

  // "hash" is computed from the public key, so this has to follow X509_set_pubkey.
  add_extension(cert, issuer_cert, NID_subject_key_identifier, "hash");
  // The issuer's key identifier is copied here. Cross-signed intermediates share a key and
  // therefore the identifier, so a leaf's reference fits both.
  if (issuer != nullptr) {
    add_extension(cert, issuer_cert, NID_authority_key_identifier, "keyid:always");
  }
  if (ca) {
    add_extension(cert, issuer_cert, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert, issuer_cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_extension(cert, issuer_cert, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert, issuer_cert, NID_key_usage, "critical,digitalSignature");
    add_extension(cert, issuer_cert, NID_ext_key_usage,
                  options.client_auth_only ? "clientAuth" : "serverAuth");
    // Two names become "DNS:mail.quelt.invalid,DNS:api.mail.quelt.invalid". With no names the
    // extension is left out; for a CA the name options are not read.
    std::string names;
    for (const auto& dns : options.dns_names) {
      names += (names.empty() ? "DNS:" : ",DNS:") + dns;
    }
    for (const auto& ip : options.ip_addresses) {
      names += (names.empty() ? "IP:" : ",IP:") + ip;
    }
    if (!names.empty()) {
      add_extension(cert, issuer_cert, NID_subject_alt_name, names);
    }
  }
  // Signing comes last because the signature covers all fields and extensions. X509_sign returns
  // the signature's size, hence the test for more than zero.
  check(X509_sign(cert, issuer_key, EVP_sha256()) > 0, "sign");
  return out;
}

}  // namespace

std::vector<std::uint8_t> TestCert::der() const {
  // The first call only measures. The second moves the pointer it is given past the output, so it
  // gets a separate cursor.
  const int size = i2d_X509(cert.get(), nullptr);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(size));
  unsigned char* cursor = out.data();
  i2d_X509(cert.get(), &cursor);
  return out;
}

std::vector<std::uint8_t> TestCert::key_info_der() const {
  const int size = i2d_PUBKEY(key.get(), nullptr);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(size));
  unsigned char* cursor = out.data();
  i2d_PUBKEY(key.get(), &cursor);
  return out;
}

std::string TestCert::pin() const {
  // The digest covers the key and not the certificate, so intermediate_a and intermediate_x have
  // the same pin.
  const PinDigest digest = sha256_digest(key_info_der());
  return base64::encode_standard_padded(digest);
}

std::string TestCert::pem() const {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert.get());
  char* data = nullptr;
  // The bytes belong to the BIO and must be copied before BIO_free.
  const long size = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return out;
}

// The anchor keeps name and key info without their outer DER header. Both members must be filled
// before anchor_ is made, since it points into them.
OwnedAnchor::OwnedAnchor(const TestCert& root) {
  const int size = i2d_X509_NAME(X509_get_subject_name(root.cert.get()), nullptr);
  std::vector<std::uint8_t> name(static_cast<std::size_t>(size));
  unsigned char* cursor = name.data();
  i2d_X509_NAME(X509_get_subject_name(root.cert.get()), &cursor);
  subject_ = contents_of(name);
  key_info_ = contents_of(root.key_info_der());
  anchor_ = TrustAnchor{subject_, key_info_, std::nullopt};
}

std::shared_ptr<EVP_PKEY> make_key() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  check(key != nullptr, "key");
  return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

TestCert make_root(const std::string& name) { return make_cert(name, nullptr, true, {}); }

TestCert make_intermediate(const std::string& name, const TestCert& issuer,
                           const CertOptions& options) {
  return make_cert(name, &issuer, true, options);
}

TestCert make_leaf(const std::string& name, const TestCert& issuer, const CertOptions& options) {
  return make_cert(name, &issuer, false, options);
}

}  // namespace quelt::net::testing
