// The test build's seams: which command lines it takes, and that its route reaches a loopback
// server through pinned TLS with the anchor from a PEM file, and nothing with any other anchor.

#include "e2e/test_build/test_build_seams.hpp"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/shared_http_client.hpp"
#include "net/support/net_fixture.hpp"

namespace quelt::test_build {
namespace {

using net::testing::service_pki;

// Each case is a whole command line with either the exact failure text or the values expected from
// it. The refused ones cover a missing partner, a missing value, a foreign address, a host name,
// both ends of the port range and trailing characters.
TEST(TestBuildArguments, TakesTheTestOptionsAndLeavesTheRestAlone) {
  struct Case {
    std::vector<std::string> arguments;
    std::string failure;  // empty: accepted
    // The defaults let the refused cases leave out port and automation, which are not compared for
    // them.
    std::uint16_t port = 0;
    bool automation = false;
  };
  const std::vector<Case> cases = {
      {{"prog"}, "", 0, false},
      {{"prog", "mailto:a@b.invalid", "--autostart"}, "", 0, false},
      {{"prog", "--automation", "--test-service", "127.0.0.1:4433", "--test-anchor", "a.pem"},
       "",
       4433,
       true},
      {{"prog", "--test-service", "127.0.0.1:4433"},
       "--test-service and --test-anchor come together"},
      {{"prog", "--test-anchor", "a.pem"}, "--test-service and --test-anchor come together"},
      {{"prog", "--test-service"}, "--test-service needs a value"},
      {{"prog", "--test-service", "10.0.0.1:4433", "--test-anchor", "a.pem"},
       "--test-service takes 127.0.0.1:PORT, not 10.0.0.1:4433"},
      {{"prog", "--test-service", "mail.quelt.invalid:443", "--test-anchor", "a.pem"},
       "--test-service takes 127.0.0.1:PORT, not mail.quelt.invalid:443"},
      {{"prog", "--test-service", "127.0.0.1:0", "--test-anchor", "a.pem"},
       "--test-service takes 127.0.0.1:PORT, not 127.0.0.1:0"},
      {{"prog", "--test-service", "127.0.0.1:70000", "--test-anchor", "a.pem"},
       "--test-service takes 127.0.0.1:PORT, not 127.0.0.1:70000"},
      {{"prog", "--test-service", "127.0.0.1:44x", "--test-anchor", "a.pem"},
       "--test-service takes 127.0.0.1:PORT, not 127.0.0.1:44x"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_test_build_arguments(c.arguments);
    if (!c.failure.empty()) {
      // The number of arguments is printed to help find the failing case. An ASSERT ends the whole
      // test, so later cases are not run after it.
      ASSERT_FALSE(parsed.has_value()) << c.arguments.size();
      // Compares the full text, since the message has to name the option and repeat the value that
      // was refused.
      EXPECT_EQ(parsed.error().text, c.failure);
      continue;
    }
    ASSERT_TRUE(parsed.has_value()) << parsed.error().text;
    EXPECT_EQ(parsed->service_port, c.port);
    EXPECT_EQ(parsed->automation, c.automation);
  }
}

// Gives each test a folder for its PEM files and a way to send a request through a route with a
// real HTTP client.
class TestRoute : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps test processes that run at the same time out of each
    // other's files.
    folder_ =
        std::filesystem::temp_directory_path() / ("quelt-test-build-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
  }
  // GoogleTest runs this after a failed assertion as well, so the folder does not stay behind.
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::filesystem::path write(const std::string& name, const std::string& text) {
    const auto path = folder_ / name;
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // its path is returned to a reader.
    std::ofstream(path) << text;
    return path;
  }

  // One GET through the route's client; the status, or the failure text.
  std::string fetch(const platform::linux_adapter::ServiceRouteForTesting& route,
                    const std::string& url) {
    // A new runtime and client for every call, so no connection made under one anchor can be
    // reused under another. The runtime is declared first and therefore destroyed after the client
    // that uses its executor.
    runtime::Runtime runtime;
    net::SharedHttpClientSettings settings;
    // Takes over both hooks of the route: where to connect, and which TLS trust to use.
    settings.client.connect_override = route.connect_override;
    settings.build_tls = route.build_tls;
    net::SharedHttpClient shared(runtime.executor(), settings);
    auto client = shared.get_shared_http_client();
    // A TLS configuration that cannot be built shows up here as text, before a request is made.
    if (!client) return client.error().text;
    // Client and target are passed by value, so the coroutine's frame holds its own copies across
    // the suspension.
    auto task = [](std::shared_ptr<net::HttpClient> http,
                   std::string target) -> runtime::Task<std::string> {
      // The result is used without a check, so callers have to pass a valid URL.
      auto parsed = url::parse(target);
      auto response = co_await http->send(net::HttpRequest(net::HttpMethod::kGet, *parsed));
      if (!response) co_return response.error().text;
      co_return std::to_string(response->status());
    };
    auto out = net::testing::run(runtime, task(*client, url));
    // The runtime is stopped after the result is in hand and before the objects above go out of
    // scope.
    runtime.shutdown();
    return out;
  }

  std::filesystem::path folder_;
};

TEST_F(TestRoute, ReachesTheLoopbackServerPinnedToTheGivenAnchorOnly) {
  const auto& pki = service_pki();
  // The server answers 204 to each request on a connection until no further one can be read. That
  // unusual status shows that the reply came from this server.
  net::testing::TlsTestServer server(pki.leaf, net::testing::usual_chain(),
                                     [](net::testing::ServerConnection& connection) {
                                       while (connection.read_request()) {
                                         connection.write(net::testing::http_response(204, {}, ""));
                                       }
                                     });
  auto anchor = TestAnchor::read(write("root.pem", pki.root_a.pem()));
  ASSERT_TRUE(anchor.has_value()) << anchor.error().text;
  // The fixture supplies its own pin for the same root, which checks the hash over the key info
  // and its base64 form.
  EXPECT_EQ((*anchor)->pin(), pki.root_a.pin());
  const auto route = loopback_service_route(*anchor, server.port());
  // Names under .invalid do not resolve in DNS, so a 204 means the override supplied the address
  // and the pinned handshake succeeded.
  EXPECT_EQ(fetch(route, "https://mail.quelt.invalid/api/x"), "204");
  // Only the service's hosts are sent to the loopback port.
  EXPECT_TRUE(route.connect_override("mail.quelt.invalid", 443).has_value());
  // The hook is asked directly here; no connection is made for the other host.
  EXPECT_FALSE(route.connect_override("example.invalid", 443).has_value());

  // Another root: the same server is refused.
  auto other = TestAnchor::read(write("other.pem", pki.root_b.pem()));
  ASSERT_TRUE(other.has_value());
  // Server, port and host are the same as before and just the anchor differs, so the failure comes
  // from the trust settings. The client's text does not mention TLS.
  EXPECT_EQ(fetch(loopback_service_route(*other, server.port()), "https://mail.quelt.invalid/"),
            "error sending request for url (https://mail.quelt.invalid/)");
}

// Covers a file that does not exist and one whose certificate block has no end line, first in the
// reader and then through the program's options.
TEST_F(TestRoute, AnUnreadableAnchorStopsTheTestBuild) {
  EXPECT_FALSE(TestAnchor::read(folder_ / "missing.pem").has_value());
  EXPECT_FALSE(
      TestAnchor::read(write("junk.pem", "-----BEGIN CERTIFICATE-----\nAAAA\n")).has_value());
  // Filled in by hand instead of being parsed, because the parser accepts any file name without
  // opening it.
  TestBuildArguments arguments;
  // Any port but 0 would do; with 0 the anchor would not be read and the options would be
  // accepted.
  arguments.service_port = 4433;
  arguments.anchor_file = folder_ / "missing.pem";
  // The missing file has to surface as a failure of the options as a whole, not as options without
  // a route.
  EXPECT_FALSE(test_build_options(arguments).has_value());
}

}  // namespace
}  // namespace quelt::test_build
