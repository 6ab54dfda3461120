// quelt-test-service: the loopback service the end-to-end tests and the demo talk to.
//
//   quelt-test-service [--port N] [--control-port N] [--idle-seconds N] [--lifetime-seconds N]
//                      [--code-seconds N] [--anchor-out FILE]
//
// It makes a fresh test PKI (a root, an issuing CA, a certificate for the service's hosts),
// writes the root as a PEM file (the test build's anchor; its key is the pin), and prints on
// its first lines:
//   listening on 127.0.0.1:PORT
//   anchor FILE
//   control on 127.0.0.1:PORT
// Port 0 picks a free port. It stops by itself after the idle limit (default 300 s) or its
// lifetime (default 1800 s), on POST /quit to the control port, and on SIGTERM, SIGINT or
// SIGHUP; each way removes the temporary folder it made for the anchor.

#include <unistd.h>

#include <openssl/ssl.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl/context.hpp>

#include "e2e/test_service/identity_seams.hpp"
#include "e2e/test_service/service_server.hpp"
#include "e2e/test_service/service_state.hpp"
#include "net/service_host.hpp"
#include "net/support/test_pki.hpp"

namespace {

using quelt::net::testing::CertOptions;
using quelt::net::testing::TestCert;

struct Arguments {
  quelt::test_service::ServerSettings server;
  quelt::test_service::ServiceOptions service;
  std::filesystem::path anchor_out;
};

std::optional<long> parse_number(std::string_view text, long low, long high) {
  long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    return std::nullopt;
  }
  return value;
}

std::optional<Arguments> parse_arguments(int argc, char** argv) {
  Arguments out;
  for (int i = 1; i < argc; ++i) {
    const std::string_view name = argv[i];
    if (i + 1 >= argc) return std::nullopt;
    const std::string_view value = argv[++i];
    if (name == "--anchor-out") {
      out.anchor_out = value;
      continue;
    }
    const bool is_port = name == "--port" || name == "--control-port";
    const auto number = parse_number(value, is_port ? 0 : 1, is_port ? 65535 : 86400);
    if (!number) return std::nullopt;
    if (name == "--port") {
      out.server.port = static_cast<std::uint16_t>(*number);
    } else if (name == "--control-port") {
      out.server.control_port = static_cast<std::uint16_t>(*number);
    } else if (name == "--idle-seconds") {
      out.server.idle_limit = std::chrono::seconds(*number);
    } else if (name == "--lifetime-seconds") {
      out.server.lifetime = std::chrono::seconds(*number);
    } else if (name == "--code-seconds") {
      out.service.code_lifetime = std::chrono::seconds(*number);
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// The server's certificate chain: the service's hosts under an issuing CA under the root.
struct ServicePki {
  TestCert root;
  TestCert issuing;
  TestCert leaf;
};

ServicePki make_pki() {
  ServicePki pki;
  pki.root = quelt::net::testing::make_root("Quelt Loopback Service Root");
  pki.issuing = quelt::net::testing::make_intermediate("Quelt Loopback Issuing CA", pki.root);
  CertOptions leaf;
  const std::string host(quelt::net::kServiceWebHost);
  leaf.dns_names = {host, "api." + host, "relay." + host, std::string(quelt::net::SERVICE_DOMAIN)};
  // Tools without a resolver override (curl, Node) reach it by address.
  leaf.ip_addresses = {"127.0.0.1"};
  pki.leaf = quelt::net::testing::make_leaf(host, pki.issuing, leaf);
  return pki;
}

bool load_chain(boost::asio::ssl::context& tls, const ServicePki& pki) {
  SSL_CTX* context = tls.native_handle();
  return SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) == 1 &&
         SSL_CTX_use_certificate(context, pki.leaf.cert.get()) == 1 &&
         SSL_CTX_add1_chain_cert(context, pki.issuing.cert.get()) == 1 &&
         SSL_CTX_use_PrivateKey(context, pki.leaf.key.get()) == 1 &&
         SSL_CTX_check_private_key(context) == 1;
}

// The temporary folder the service made for its anchor, removed on every way out of main.
class MadeFolder {
 public:
  MadeFolder() = default;
  MadeFolder(const MadeFolder&) = delete;
  MadeFolder& operator=(const MadeFolder&) = delete;
  ~MadeFolder() {
    if (!path_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(path_, ignored);
    }
  }
  // Makes a fresh folder under the temporary directory; false when none can be made.
  bool make() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "quelt-test-service.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return false;
    path_ = pattern;
    return true;
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace

int main(int argc, char** argv) {
  auto arguments = parse_arguments(argc, argv);
  if (!arguments) {
    std::fprintf(stderr,
                 "usage: quelt-test-service [--port N] [--control-port N] [--idle-seconds N] "
                 "[--lifetime-seconds N] [--code-seconds N] [--anchor-out FILE]\n");
    return 2;
  }
  // Destroyed last: the connections' coroutines end with it (see service_server.cpp).
  boost::asio::io_context io;
  // A script that started the service ends it with a signal; that end is like any other, so
  // the anchor's folder does not stay behind. Listened for before the folder exists.
  boost::asio::signal_set stop_signals(io, SIGTERM, SIGINT, SIGHUP);
  stop_signals.async_wait([&io](const boost::system::error_code& error, int) {
    if (!error) io.stop();
  });
  MadeFolder made_folder;
  if (arguments->anchor_out.empty()) {
    if (!made_folder.make()) {
      std::perror("quelt-test-service: temporary folder");
      return 1;
    }
    arguments->anchor_out = made_folder.path() / "anchor.pem";
  }

  const ServicePki pki = make_pki();
  {
    std::ofstream anchor(arguments->anchor_out, std::ios::binary | std::ios::trunc);
    anchor << pki.root.pem();
    if (!anchor.flush()) {
      std::fprintf(stderr, "quelt-test-service: cannot write %s\n", arguments->anchor_out.c_str());
      return 1;
    }
  }
  boost::asio::ssl::context tls(boost::asio::ssl::context::tls_server);
  if (!load_chain(tls, pki)) {
    std::fprintf(stderr, "quelt-test-service: the TLS context refused the test certificate\n");
    return 1;
  }
  quelt::test_service::ServiceState state(arguments->service,
                                          quelt::test_service::test_sender_envelope_sealer(),
                                          quelt::test_service::ed25519_challenge_verifier());
  quelt::test_service::TestServer server(io, tls, state, arguments->server);
  if (auto started = server.start(); !started) {
    std::fprintf(stderr, "quelt-test-service: %s\n", started.error().text.c_str());
    return 1;
  }
  std::printf("listening on 127.0.0.1:%u\nanchor %s\ncontrol on 127.0.0.1:%u\n",
              static_cast<unsigned>(server.port()), arguments->anchor_out.c_str(),
              static_cast<unsigned>(server.control_port()));
  std::fflush(stdout);
  io.run();
  return 0;
}
