/*
 * Tests which asset names are accepted and how a download treats status codes, sizes and broken
 * transfers. The download tests share a fixture: serve starts a local TLS server that records each
 * request and then lets the test write the raw answer, and fetch or fetch_size runs one download
 * against it and turns the result into a string. Success and failure can thus be compared in the
 * same way, with failures prefixed by "error: ". The asset limit of 134,217,728 bytes is tried
 * both with an announced length and with chunks.
 */
#include "translation_assets/translation_assets.hpp"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "net/support/net_fixture.hpp"

namespace quelt::translation_assets {
namespace {

using namespace std::chrono_literals;
using net::testing::ReceivedRequest;
using net::testing::ServerConnection;
using net::testing::service_pki;
using net::testing::TlsTestServer;

// The rows fix these limits: at most 200 bytes in all, at most 128 per segment, at most one slash
// with text on both sides, a letter or digit at the start of each segment, and no two dots in a
// row.
TEST(TranslationAssetNameTest, TheStrictRule) {
  // 100 + 1 + 99 makes exactly 200 bytes. Both segments stay well below 128, so in the 201-byte
  // row only the total length can cause the refusal.
  const std::string segment100(100, 'a');
  const std::string segment99(99, 'b');
  struct Case {
    std::string name;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"registry.json", true},
      {"enit/model.enit.intgemm.alphas.bin", true},
      {"a1-b_c.d/e", true},
      {"0/9", true},
      {segment100 + "/" + segment99, true},         // exactly 200 bytes
      {segment100 + "/" + segment99 + "c", false},  // 201 bytes
      {std::string(129, 'x'), false},
      {std::string(128, 'x'), true},
      {"", false},
      {"/registry.json", false},
      {"registry.json/", false},
      {"a//b", false},
      {"a/b/c", false},
      {"..", false},
      {"a/..", false},
      {"a..b", false},
      {"x/a..b", false},
      {".hidden", false},
      {"-dash", false},
      {"_low", false},
      {"a/.b", false},
      {"has space", false},
      {"per%20cent", false},
      {"back\\slash", false},
      {"caf\xC3\xA9", false},
      {"q?x", false},
      {"h#x", false},
      {"c:x", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_valid_translation_asset_name(c.name), c.allowed) << c.name;
  }
}

// The client uses the runtime's executor, so http_ is declared after runtime_ and is therefore
// destroyed before it. The servers are locals of the tests and go before the fixture's members,
// which their handlers use.
class TranslationAssetsTest : public ::testing::Test {
 protected:
  std::unique_ptr<TlsTestServer> serve(
      std::function<void(ServerConnection&, const ReceivedRequest&)> respond) {
    return std::make_unique<TlsTestServer>(
        service_pki().leaf, net::testing::usual_chain(),
        [this, respond = std::move(respond)](ServerConnection& connection) {
          // Answers every request that arrives on the connection, since a client may send several
          // over one.
          while (auto request = connection.read_request()) {
            {
              // The request is stored before the answer is written, so a test that has its answer
              // finds the request in the list. The lock ends before respond, so a slow answer
              // doesn't hold up requests().
              std::lock_guard<std::mutex> hold(mutex_);
              requests_.push_back(*request);
            }
            respond(connection, *request);
          }
        });
  }

  // The bytes as text, or the failure text prefixed with "error: ".
  std::string fetch(std::uint16_t port, std::string name) {
    // The client is made once and then reused, so the port matters only while http_ is empty. A
    // test that moves to another server has to reset http_ first.
    if (!http_) {
      http_ = std::make_unique<net::SharedHttpClient>(runtime_.executor(),
                                                      net::testing::loopback_client(port));
    }
    auto asset =
        net::testing::run(runtime_, fetch_translation_asset(runtime_, *http_, std::move(name)));
    if (!asset) {
      return "error: " + asset.error().text;
    }
    return std::string(asset->begin(), asset->end());
  }

  // The number of bytes downloaded, or the failure text (for large assets).
  std::string fetch_size(std::uint16_t port, std::string name) {
    // Unlike fetch, this replaces the client on each call, so the given port always counts.
    http_ = std::make_unique<net::SharedHttpClient>(runtime_.executor(),
                                                    net::testing::loopback_client(port));
    auto asset =
        net::testing::run(runtime_, fetch_translation_asset(runtime_, *http_, std::move(name)));
    // Returning the size keeps a failed comparison from printing 128 MiB of text.
    return asset ? std::to_string(asset->size()) : "error: " + asset.error().text;
  }

  // Returns a copy made under the lock, which the caller can read while the server goes on
  // recording.
  std::vector<ReceivedRequest> requests() {
    std::lock_guard<std::mutex> hold(mutex_);
    return requests_;
  }

  runtime::Runtime runtime_;
  std::unique_ptr<net::SharedHttpClient> http_;
  std::mutex mutex_;
  std::vector<ReceivedRequest> requests_;
};

TEST_F(TranslationAssetsTest, DownloadsAfreshWithItsOwnUserAgent) {
  // The length is given because the text holds a zero byte: 12 characters of JSON plus two bytes
  // make 14. Without it the string would end before the zero, and the test would no longer show
  // that binary content survives.
  const std::string payload("{\"pairs\":[]}\x00\xFF", 14);
  auto server = serve([&payload](ServerConnection& c, const ReceivedRequest&) {
    c.write(net::testing::http_response(200, {}, payload));
  });
  EXPECT_EQ(fetch(server->port(), "registry.json"), payload);
  EXPECT_EQ(fetch(server->port(), "registry.json"), payload);
  const auto seen = requests();
  ASSERT_EQ(seen.size(), 2U);  // nothing is served from a cache
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/bergamot/models/v1/registry.json");
  EXPECT_EQ(seen[0].values("user-agent"),
            std::vector<std::string>{"QueltMail-Desktop/1.4.85 (webview shell)"});
  EXPECT_EQ(seen[0].values("host"), std::vector<std::string>{"mail.quelt.invalid"});
  EXPECT_TRUE(seen[0].values("origin").empty());
  EXPECT_TRUE(seen[0].values("x-quelt-client").empty());
}

// Of the statuses tried, 200 and 204 succeed, the latter with an empty asset. A 302 is reported as
// a failure and not followed, and a 304 is a failure too.
TEST_F(TranslationAssetsTest, StatusAndSizeRules) {
  auto server = serve([](ServerConnection& c, const ReceivedRequest& request) {
    const std::string& target = request.target;
    if (target.ends_with("/missing")) {
      c.write(net::testing::http_response(404, {}, "nope"));
    } else if (target.ends_with("/moved")) {
      c.write(net::testing::http_response(302, {{"location", "/x"}}, ""));
    } else if (target.ends_with("/same")) {
      c.write("HTTP/1.1 304 Not Modified\r\n\r\n");
    } else if (target.ends_with("/empty")) {
      c.write("HTTP/1.1 204 No Content\r\n\r\n");
    } else if (target.ends_with("/announced")) {
      // Announces one byte too many and sends nothing: refused before the body is read.
      c.write("HTTP/1.1 200 OK\r\ncontent-length: 134217729\r\n\r\n");
    } else if (target.ends_with("/pair/model.bin")) {
      c.write(net::testing::http_response(200, {}, "model"));
    }
  });
  EXPECT_EQ(fetch(server->port(), "missing"), "error: translation asset returned 404");
  EXPECT_EQ(fetch(server->port(), "moved"), "error: translation asset returned 302");
  EXPECT_EQ(fetch(server->port(), "same"), "error: translation asset returned 304");
  EXPECT_EQ(fetch(server->port(), "empty"), "");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(fetch(server->port(), "announced"), "error: translation asset too large");
  // The body never arrives, so a quick failure shows that the announced length alone was enough
  // for the refusal.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_EQ(fetch(server->port(), "pair/model.bin"), "model");
  EXPECT_EQ(fetch(server->port(), "../etc/passwd"), "error: translation asset name not allowed");
  EXPECT_EQ(fetch(server->port(), "a/b/c"), "error: translation asset name not allowed");
}

// A chunked body of `size` bytes in pieces of 1 MiB; stops when the client goes away.
void write_chunked(ServerConnection& c, std::size_t size) {
  if (!c.write("HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n")) {
    return;
  }
  const std::size_t piece = std::size_t{1} << 20U;
  // One buffer serves all chunks; the last one sends just a part of it when less than a full piece
  // is left.
  const std::string full(piece, 'm');
  std::size_t left = size;
  while (left > 0) {
    const std::size_t n = std::min(left, piece);
    char head[32];
    // The chunk size is written in hexadecimal: a full piece gives "100000". For one byte over the
    // limit, 128 full pieces are followed by a chunk of size "1".
    std::snprintf(head, sizeof(head), "%zx\r\n", n);
    if (!c.write(head) || !c.write(std::string_view(full).substr(0, n)) || !c.write("\r\n")) {
      return;
    }
    left -= n;
  }
  // The chunk of size zero ends the body; without it the download at the limit would not be
  // complete.
  c.write("0\r\n\r\n");
}

// Chunked answers announce no total, so the limit can only be enforced by counting the bytes as
// they come in.
TEST_F(TranslationAssetsTest, ReceivedSizeLimitAppliesChunkByChunk) {
  auto server = serve([](ServerConnection& c, const ReceivedRequest& request) {
    write_chunked(c, request.target.ends_with("/limit") ? MAX_TRANSLATION_ASSET_BYTES
                                                        : MAX_TRANSLATION_ASSET_BYTES + 1);
  });
  EXPECT_EQ(fetch_size(server->port(), "limit"), "134217728");
  EXPECT_EQ(fetch_size(server->port(), "over"), "error: translation asset too large");
}

TEST_F(TranslationAssetsTest, AnnouncedExactLimitIsRead) {
  auto server = serve([](ServerConnection& c, const ReceivedRequest&) {
    c.write("HTTP/1.1 200 OK\r\ncontent-length: 134217728\r\n\r\n");
    const std::string piece(std::size_t{1} << 20U, 'x');
    // 128 pieces of 1 MiB make exactly the announced 134,217,728 bytes. The write sits in the loop
    // condition, so sending stops as soon as it fails.
    for (int i = 0; i < 128 && c.write(piece); ++i) {
    }
  });
  EXPECT_EQ(fetch_size(server->port(), "exact"), "134217728");
}

TEST_F(TranslationAssetsTest, BrokenBodyAndNoServer) {
  auto server = serve([](ServerConnection& c, const ReceivedRequest&) {
    // Only 5 of the 1000 announced bytes are sent before the reset, so the failure falls in the
    // body, after a good status.
    c.write("HTTP/1.1 200 OK\r\ncontent-length: 1000\r\n\r\nshort");
    c.reset();
  });
  EXPECT_EQ(fetch(server->port(), "broken"), "error: error decoding response body");
  // Drops the client bound to the first server's port; otherwise fetch would reuse it and ignore
  // the new port.
  http_.reset();
  net::testing::CountingListener nobody;
  // The error names the public host and path, not the loopback port that was really dialled.
  EXPECT_EQ(fetch(nobody.port(), "registry.json"),
            "error: error sending request for url "
            "(https://mail.quelt.invalid/bergamot/models/v1/registry.json)");
}

}  // namespace
}  // namespace quelt::translation_assets
