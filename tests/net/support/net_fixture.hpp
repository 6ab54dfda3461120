#pragma once
// Shared pieces of the network tests: one test PKI for the service, a loopback connect
// override, client settings that trust the test roots, and running a task to its end.

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "net/shared_http_client.hpp"
#include "net/support/test_pki.hpp"
#include "net/support/tls_test_server.hpp"
#include "runtime/runtime.hpp"

namespace quelt::net::testing {

// Made once per test program.
struct ServicePki {
  TestCert root_a;
  TestCert root_b;
  TestCert root_untrusted;
  TestCert intermediate_a;   // "Quelt Test Issuing CA", issued by root_a
  TestCert intermediate_x;   // the same subject and key, cross-signed by root_b
  TestCert leaf;             // mail.quelt.invalid and api.mail.quelt.invalid, under intermediate_a
  TestCert leaf_other_host;  // other.example and evilquelt.invalid
  TestCert leaf_ip;          // 127.0.0.1
  TestCert leaf_expired;     // mail.quelt.invalid, expired yesterday
  TestCert leaf_untrusted;   // mail.quelt.invalid under root_untrusted
  TestCert decoy;            // a CA under root_a that issues nothing on any path

  std::unique_ptr<OwnedAnchor> anchor_a;
  std::unique_ptr<OwnedAnchor> anchor_b;
};

const ServicePki& service_pki();

// Every host goes to 127.0.0.1:`port`.
ConnectOverride loopback(std::uint16_t port);

// Trust anchored in the given roots; the pins are the given texts. The spans point into
// `storage`, which must outlive the trust.
struct TestTrust {
  std::vector<TrustAnchor> anchors;
  std::vector<std::string> pin_texts;
  std::vector<std::string_view> pins;
  TlsTrust trust() const;
};
TestTrust test_trust(const std::vector<const OwnedAnchor*>& anchors,
                     const std::vector<std::string>& pins);

// Settings of a shared client that trusts root_a (its key pinned) and connects to `port`.
SharedHttpClientSettings loopback_client(
    std::uint16_t port, std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Runs `task` on the runtime's workers and waits for its result on the calling thread.
template <class T>
T run(runtime::Runtime& runtime, runtime::Task<T> task) {
  auto future = boost::asio::co_spawn(runtime.executor(), std::move(task), boost::asio::use_future);
  return future.get();
}

// The server chain of the usual leaf: the issuing intermediate under root_a.
std::vector<TestCert> usual_chain();

}  // namespace quelt::net::testing
