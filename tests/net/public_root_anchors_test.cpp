#include "net/public_root_anchors.hpp"

#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "net/anchor_certificate.hpp"
#include "net/tls_config.hpp"

namespace quelt::net {
namespace {

std::vector<std::uint8_t> encoded_name(X509* cert) {
  const int size = i2d_X509_NAME(X509_get_subject_name(cert), nullptr);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(size));
  unsigned char* cursor = out.data();
  i2d_X509_NAME(X509_get_subject_name(cert), &cursor);
  return out;
}

std::vector<std::uint8_t> encoded_key(X509* cert) {
  const int size = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert), nullptr);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(size));
  unsigned char* cursor = out.data();
  i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert), &cursor);
  return out;
}

TEST(PublicRootAnchorsTest, EveryEntryReencodesToAValidAnchor) {
  ASSERT_EQ(PUBLIC_ROOT_ANCHORS.size(), 118U);
  std::set<std::vector<std::uint8_t>> keys;
  for (std::size_t i = 0; i < PUBLIC_ROOT_ANCHORS.size(); ++i) {
    const TrustAnchor& anchor = PUBLIC_ROOT_ANCHORS[i];
    auto made = make_anchor_certificate(anchor);
    ASSERT_TRUE(made) << "anchor " << i << ": " << made.error().text;
    X509* cert = made->certificate.get();
    // The name and key survive the trip byte for byte.
    EXPECT_EQ(encoded_name(cert), der_sequence(anchor.subject)) << "anchor " << i;
    EXPECT_EQ(encoded_key(cert), der_sequence(anchor.subject_public_key_info)) << "anchor " << i;
    ASSERT_NE(X509_get0_pubkey(cert), nullptr) << "anchor " << i;
    // OpenSSL takes it as a self-signed CA: what makes it a usable trust anchor.
    EXPECT_NE(X509_get_extension_flags(cert) & EXFLAG_SS, 0U) << "anchor " << i;
    EXPECT_EQ(X509_check_ca(cert), 1) << "anchor " << i;
    EXPECT_EQ(X509_check_purpose(cert, X509_PURPOSE_SSL_SERVER, 1), 1) << "anchor " << i;
    keys.insert(der_sequence(anchor.subject_public_key_info));
  }
  EXPECT_EQ(keys.size(), PUBLIC_ROOT_ANCHORS.size());
}

TEST(PublicRootAnchorsTest, CompiledConfigurationBuilds) {
  auto config = build_pinned_tls_config();
  ASSERT_TRUE(config) << config.error().text;
  const std::string debug = format_pinned_verifier_debug((*config)->verifier());
  EXPECT_EQ(debug.rfind("PinnedVerifier { delegate: WebPkiVerifier { roots: 118 }, pins: [", 0), 0U)
      << debug;
  EXPECT_EQ((*config)->verifier().pins.size(), 14U);
  EXPECT_EQ((*config)->verifier().anchors->size(), 118U);
  // Every call builds a new configuration and a new verifier.
  auto again = build_pinned_tls_config();
  ASSERT_TRUE(again);
  EXPECT_NE(&(*config)->verifier(), &(*again)->verifier());
}

}  // namespace
}  // namespace quelt::net
