// The pinning matrix over real TLS handshakes with loopback servers: the OpenSSL glue (SNI, the
// verification callback, the name the verifier sees, the refusal's text) end to end.

#include "net/tls_connector.hpp"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/support/net_fixture.hpp"

namespace quelt::net {
namespace {

using namespace std::chrono_literals;
using testing::service_pki;
using testing::TestCert;
using testing::TlsTestServer;

// Connects to a server presenting `leaf` + `chain` under `host`, with the given trust; answers
// "connected" or the connector's failure text.
std::string handshake(runtime::Runtime& runtime, const TestCert& leaf,
                      const std::vector<TestCert>& chain, const std::string& host,
                      const std::vector<const testing::OwnedAnchor*>& anchors,
                      const std::vector<std::string>& pins, std::string* sni = nullptr) {
  // The handler does nothing, so the server closes the connection right after the handshake, which
  // is all that is examined here.
  TlsTestServer server(leaf, chain, [](testing::ServerConnection&) {});
  const auto trust = testing::test_trust(anchors, pins);
  auto config = build_pinned_tls_config(trust.trust());
  if (!config) {
    // The prefix keeps a failure to build the configuration apart from a refused handshake in the
    // compared text.
    return "config: " + config.error().text;
  }
  // The override changes only where the TCP connection goes. The name passed to connect() below is
  // still the one used for SNI and for checking the certificate.
  const TlsConnector connector(*config, testing::loopback(server.port()));
  auto connected = testing::run(runtime, connector.connect(runtime.executor(), host, 443,
                                                           std::chrono::steady_clock::now() + 10s));
  if (!connected) {
    return connected.error().text;
  }
  // This asks the client's own session which name it sent. Null means no SNI and becomes an empty
  // string. After a failure *sni keeps its old value, so callers check for "connected" as well.
  if (sni != nullptr) {
    const char* name =
        SSL_get_servername((*connected)->stream().native_handle(), TLSEXT_NAMETYPE_host_name);
    *sni = name != nullptr ? name : "";
  }
  return "connected";
}

TEST(TlsPinningTest, MatrixAgainstLoopbackServers) {
  runtime::Runtime runtime;
  const auto& pki = service_pki();
  const auto* a = pki.anchor_a.get();
  const auto* b = pki.anchor_b.get();
  // A well-formed pin that matches no certificate on the usual path. Rows using it connect only if
  // pins do not apply to their host.
  const std::string unpinned = pki.decoy.pin();
  struct Case {
    const char* what;
    // Points into service_pki(), which lives as long as the program.
    const TestCert* leaf;
    std::vector<TestCert> chain;
    std::string host;
    std::vector<const testing::OwnedAnchor*> anchors;
    std::vector<std::string> pins;
    // The whole text is compared, so a change in the connector's wording fails the row too.
    std::string expected;
  };
  // The expired and wrong-host rows carry a matching pin, and the untrusted row pins its own leaf:
  // a pin does not make up for a failed certificate check. In the cross-signed rows the leaf
  // reaches root_a through intermediate_a and root_b through intermediate_x. With root_b pinned,
  // the connector must look beyond the path to root_a, and root_b counts only while it is an
  // anchor. The decoy is sent by the server but lies on no path, so its pin must not match.
  // Capitals and a trailing dot must not get a service host around its pins.
  const std::vector<Case> cases = {
      {"expired",
       &pki.leaf_expired,
       {pki.intermediate_a},
       "mail.quelt.invalid",
       {a},
       {pki.root_a.pin()},
       "tls handshake: invalid peer certificate: certificate has expired"},
      {"wrong host",
       &pki.leaf,
       {pki.intermediate_a},
       "wrong.quelt.invalid",
       {a},
       {pki.root_a.pin()},
       "tls handshake: invalid peer certificate: hostname mismatch"},
      {"untrusted",
       &pki.leaf_untrusted,
       {},
       "mail.quelt.invalid",
       {a},
       {pki.leaf_untrusted.pin()},
       "tls handshake: invalid peer certificate: unable to get local issuer certificate"},
      {"unpinned",
       &pki.leaf,
       {pki.intermediate_a},
       "mail.quelt.invalid",
       {a},
       {unpinned},
       "tls handshake: pin mismatch"},
      {"root-only pin",
       &pki.leaf,
       {pki.intermediate_a},
       "mail.quelt.invalid",
       {a},
       {pki.root_a.pin()},
       "connected"},
      {"leaf-only pin",
       &pki.leaf,
       {pki.intermediate_a},
       "mail.quelt.invalid",
       {a},
       {pki.leaf.pin()},
       "connected"},
      {"cross-signed, pinned root on the second path",
       &pki.leaf,
       {pki.intermediate_a, pki.intermediate_x},
       "mail.quelt.invalid",
       {a, b},
       {pki.root_b.pin()},
       "connected"},
      {"cross-signed, pinned root not an anchor",
       &pki.leaf,
       {pki.intermediate_a, pki.intermediate_x},
       "mail.quelt.invalid",
       {a},
       {pki.root_b.pin()},
       "tls handshake: pin mismatch"},
      {"off-path pinned certificate",
       &pki.leaf,
       {pki.intermediate_a, pki.decoy},
       "mail.quelt.invalid",
       {a},
       {pki.decoy.pin()},
       "tls handshake: pin mismatch"},
      {"IP host without pins",
       &pki.leaf_ip,
       {pki.intermediate_a},
       "127.0.0.1",
       {a},
       {unpinned},
       "connected"},
      {"other host without pins",
       &pki.leaf_other_host,
       {pki.intermediate_a},
       "other.example",
       {a},
       {unpinned},
       "connected"},
      {"capitals and a trailing dot: a service host",
       &pki.leaf,
       {pki.intermediate_a},
       "API.MAIL.QUELT.INVALID.",
       {a},
       {unpinned},
       "tls handshake: pin mismatch"},
      {"capitals and a trailing dot, pinned",
       &pki.leaf,
       {pki.intermediate_a},
       "API.MAIL.QUELT.INVALID.",
       {a},
       {pki.root_a.pin()},
       "connected"},
  };
  for (const Case& c : cases) {
    // Each row gets its own server and configuration, and a failed row does not stop the ones
    // after it.
    EXPECT_EQ(handshake(runtime, *c.leaf, c.chain, c.host, c.anchors, c.pins), c.expected)
        << c.what;
  }
}

TEST(TlsPinningTest, ServerNameIsSentWithoutTrailingDotsAndNeverForAddresses) {
  runtime::Runtime runtime;
  const auto& pki = service_pki();
  std::string sni;
  EXPECT_EQ(handshake(runtime, pki.leaf, {pki.intermediate_a}, "Mail.Quelt.Invalid.",
                      {pki.anchor_a.get()}, {pki.root_a.pin()}, &sni),
            "connected");
  // The trailing dot is gone but the capitals remain: the name is not lowered for SNI, although
  // the pin check ignores case.
  EXPECT_EQ(sni, "Mail.Quelt.Invalid");
  // sni still holds the name from the first handshake, so the empty string expected below shows
  // that this call replaced it. The pin list is empty, which an address can do without because it
  // is no service host.
  EXPECT_EQ(handshake(runtime, pki.leaf_ip, {pki.intermediate_a}, "127.0.0.1", {pki.anchor_a.get()},
                      {}, &sni),
            "connected");
  EXPECT_EQ(sni, "");
}

TEST(TlsPinningTest, ConnectionFailuresAreTextsNotHangs) {
  runtime::Runtime runtime;
  const auto& pki = service_pki();
  const auto trust = testing::test_trust({pki.anchor_a.get()}, {pki.root_a.pin()});
  auto config = build_pinned_tls_config(trust.trust());
  // The connectors below dereference config, so the test cannot go on without it.
  ASSERT_TRUE(config);

  // Nobody listens: the port of a listener that is already gone.
  std::uint16_t closed_port = 0;
  {
    // The listener's destructor joins its thread and closes the socket at the end of this block,
    // so the later connect finds the port closed.
    testing::CountingListener listener;
    closed_port = listener.port();
  }
  const TlsConnector refused(*config, testing::loopback(closed_port));
  auto failed = testing::run(runtime, refused.connect(runtime.executor(), "mail.quelt.invalid", 443,
                                                      std::chrono::steady_clock::now() + 5s));
  ASSERT_FALSE(failed);
  // rfind with position 0 tests for a prefix. Only that part is fixed here; what follows it is
  // left open.
  EXPECT_EQ(failed.error().text.rfind("tcp connect error: ", 0), 0U) << failed.error().text;

  // A listener that accepts and never speaks TLS: the deadline ends the handshake.
  testing::CountingListener silent(/*hold_open=*/true);
  // The TCP connection succeeds, so the wait falls in the TLS handshake, where no answer from the
  // server ever comes.
  const TlsConnector stalled(*config, testing::loopback(silent.port()));
  // The deadline is a point in time, 300 ms after this one, and the elapsed time below is measured
  // from the same start.
  const auto started = std::chrono::steady_clock::now();
  auto timed_out = testing::run(
      runtime, stalled.connect(runtime.executor(), "mail.quelt.invalid", 443, started + 300ms));
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().text, "operation timed out");
  // The bound is far wider than the 300 ms deadline, which leaves room for a slow machine. run()
  // blocks until connect() ends, so this catches a deadline that acts late, while one that never
  // acted would hang the test.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);  // the listener never speaks
}

}  // namespace
}  // namespace quelt::net
