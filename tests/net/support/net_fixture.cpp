/*
 * Builds one set of certificates and derives from it the trust and client settings the network
 * tests use. service_pki() makes the set on its first call and keeps it until the program ends, so
 * tests can hold pointers into it. test_trust() gathers anchors and pin texts in a TestTrust, and
 * trust() hands out a view of that storage.
 */
#include "net/support/net_fixture.hpp"

#include <boost/asio/ip/address_v4.hpp>

namespace quelt::net::testing {
namespace {

ServicePki make_service_pki() {
  ServicePki pki;
  pki.root_a = make_root("Quelt Test Root A");
  pki.root_b = make_root("Quelt Test Root B");
  pki.root_untrusted = make_root("Quelt Test Untrusted Root");
  pki.intermediate_a = make_intermediate("Quelt Test Issuing CA", pki.root_a);
  // The twin keeps name and key but has root_b as its issuer, so a leaf signed by intermediate_a
  // verifies under either one and has two paths upwards.
  CertOptions cross;
  cross.key = pki.intermediate_a.key;
  pki.intermediate_x = make_intermediate("Quelt Test Issuing CA", pki.root_b, cross);

  CertOptions service;
  service.dns_names = {"mail.quelt.invalid", "api.mail.quelt.invalid"};
  pki.leaf = make_leaf("mail.quelt.invalid", pki.intermediate_a, service);

  CertOptions other;
  other.dns_names = {"other.example", "evilquelt.invalid"};
  pki.leaf_other_host = make_leaf("other.example", pki.intermediate_a, other);

  CertOptions ip;
  ip.ip_addresses = {"127.0.0.1"};
  pki.leaf_ip = make_leaf("127.0.0.1", pki.intermediate_a, ip);

  // The names stay right and the window runs from 30 days ago to one day ago, so only the dates
  // can cause a refusal.
  CertOptions expired = service;
  expired.not_before = std::chrono::hours(-24 * 30);
  expired.not_after = std::chrono::hours(-24);
  pki.leaf_expired = make_leaf("mail.quelt.invalid", pki.intermediate_a, expired);

  pki.leaf_untrusted = make_leaf("mail.quelt.invalid", pki.root_untrusted, service);
  pki.decoy = make_intermediate("Quelt Test Decoy CA", pki.root_a);

  pki.anchor_a = std::make_unique<OwnedAnchor>(pki.root_a);
  pki.anchor_b = std::make_unique<OwnedAnchor>(pki.root_b);
  return pki;
}

}  // namespace

const ServicePki& service_pki() {
  static const ServicePki pki = make_service_pki();
  return pki;
}

ConnectOverride loopback(std::uint16_t port) {
  // The requested host and port are ignored, so a test can ask for port 443 and still reach its
  // own server.
  return [port](std::string_view, std::uint16_t) {
    return boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), port);
  };
}

TlsTrust TestTrust::trust() const {
  TlsTrust out;
  out.anchors = anchors;
  out.pins = pins;
  return out;
}

TestTrust test_trust(const std::vector<const OwnedAnchor*>& anchors,
                     const std::vector<std::string>& pins) {
  TestTrust out;
  for (const OwnedAnchor* anchor : anchors) {
    out.anchors.push_back(anchor->anchor());
  }
  // The views must be taken from the copied texts, and only once that vector is complete: the
  // caller's pins may be temporaries, as in loopback_client(), and a growing vector would move
  // short strings. Moving a TestTrust keeps the views valid; a copy would still view the source's
  // strings.
  out.pin_texts = pins;
  for (const auto& text : out.pin_texts) {
    out.pins.emplace_back(text);
  }
  return out;
}

SharedHttpClientSettings loopback_client(std::uint16_t port, std::chrono::milliseconds timeout) {
  SharedHttpClientSettings settings;
  settings.client.timeout = timeout;
  settings.client.connect_override = loopback(port);
  settings.build_tls = [] {
    const auto& pki = service_pki();
    const auto trust = test_trust({pki.anchor_a.get()}, {pki.root_a.pin()});
    return build_pinned_tls_config(trust.trust());
  };
  return settings;
}

std::vector<TestCert> usual_chain() { return {service_pki().intermediate_a}; }

}  // namespace quelt::net::testing
