// Service-connection benchmarks against a loopback HTTPS server with a test PKI:
//   1. 1,000 concurrent bridge requests, all answered;
//   2. an 8 MiB GET through the bridge path (checks, request, base64 reply) beside curl
//      fetching the same URL from the same server in the same run, as a ratio (goal: at most
//      1.5 x curl);
//   3. a handshake with the pin pass beside a plain OpenSSL handshake.
// Run it through bench/net_bench.sh (or build/bench/net_bench directly). Not part of CI.
//
//   net_bench [--iterations N] [--concurrency N] [--curl /usr/bin/curl] [--only-big]
//
// The 8 MiB rows also print as "sample https_8m|https_8m_pooled program|floor <ms>" lines for
// bench/run.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "net/request_bridge.hpp"
#include "net/support/net_fixture.hpp"
#include "net/tls_connector.hpp"

namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace nt = quelt::net::testing;
using Clock = std::chrono::steady_clock;

// Compares the bridge's request path with curl and its pinned handshake with plain OpenSSL, all
// against one TLS server inside this process. main builds the two canned responses, starts the
// server and a runtime, then runs the rows in turn: the request burst, the 8 MiB GET and the
// handshakes. Each row collects wall-clock samples in milliseconds and prints medians, and the
// requests through the bridge share a single reply budget. The server must be up before a row
// starts, since the rows reach it by its port.
extern "C" char** environ;

constexpr std::size_t kBigBytes = std::size_t{8} * 1024 * 1024;

// The calls share one budget, as the program's do.
quelt::net::ReplyBudget& bench_budget() {
  // A function-local static is built on first use and then lives until exit, so requests from
  // different clients draw on the same budget.
  static quelt::net::ReplyBudget budget(quelt::net::kReplyBudgetBytes);
  return budget;
}

// Takes a copy because sorting must not disturb the caller's sample order. With an even count it
// returns the upper middle value: for 1, 2, 3, 4 the index is 4 / 2 = 2, which gives 3. No samples
// give 0.
double median_ms(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples.empty() ? 0.0 : samples[samples.size() / 2];
}

// Relies on a steady clock, so a change of the system time during a run cannot bend a sample.
double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Does one GET and also writes the reply as JSON, so a caller that times this function pays for
// the encoding as well as the transfer. Failures come back as text starting with "error: ", the
// prefix big_get tests for.
std::string bridge_once(quelt::runtime::Runtime& runtime, quelt::net::SharedHttpClient& http,
                        const std::string& url) {
  auto reply = nt::run(runtime, quelt::net::device_http_request(runtime, http, bench_budget(), url,
                                                                "GET", std::nullopt, std::nullopt));
  if (!reply) {
    return "error: " + reply.error().text;
  }
  return quelt::net::write_http_response_json(*reply);
}

// 1. Many requests at once.
void concurrent_requests(quelt::runtime::Runtime& runtime, std::uint16_t port, int count) {
  quelt::net::SharedHttpClient http(runtime.executor(), nt::loopback_client(port, 120s));
  std::atomic<int> answered{0};
  std::atomic<int> failed{0};
  // Starts at the full count before anything is spawned. If it grew with each spawn, an early
  // request could bring it to zero while others were still to be started.
  std::atomic<int> pending{count};
  std::promise<void> all_done;
  // The coroutine takes what it needs as reference parameters and captures nothing, so its frame
  // does not depend on the lambda object. The referenced locals belong to the enclosing function,
  // which waits below for the last request.
  auto one = [](quelt::runtime::Runtime& rt, quelt::net::SharedHttpClient& cell,
                std::atomic<int>& ok, std::atomic<int>& bad, std::atomic<int>& left,
                std::promise<void>& done) -> quelt::runtime::Task<void> {
    auto reply = co_await quelt::net::device_http_request(
        rt, cell, bench_budget(), "https://mail.quelt.invalid/small", "GET", std::nullopt,
        std::nullopt);
    (reply && reply->status == 200 ? ok : bad)++;
    // The decrement yields the new value atomically, so just one coroutine sees 0. That matters
    // because setting a promise twice throws.
    if (--left == 0) {
      done.set_value();
    }
  };
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    runtime.spawn(one(runtime, http, answered, failed, pending, all_done), nullptr);
  }
  all_done.get_future().wait();
  // Covers the spawning as well as the answers. The rate divides by seconds: 1,000 requests in 250
  // ms print as 4000/s.
  const double elapsed = ms_since(start);
  std::printf("concurrent bridge requests: %d sent, %d answered 200, %d failed, %.1f ms (%.0f/s)\n",
              count, answered.load(), failed.load(), elapsed, count / (elapsed / 1000.0));
}

// Runs curl once and returns its own total time in milliseconds.
std::optional<double> curl_once(const std::string& curl, const std::string& ca_file,
                                std::uint16_t port) {
  // Maps the test host name to loopback inside curl, so the URL keeps the name that the
  // certificate is checked against and no DNS lookup is needed.
  const std::string resolve = "mail.quelt.invalid:" + std::to_string(port) + ":127.0.0.1";
  const std::string url = "https://mail.quelt.invalid:" + std::to_string(port) + "/big";
  // The body goes to /dev/null and -s silences progress, so the only thing left on stdout is the
  // time written by -w.
  std::vector<std::string> args = {curl,        "-s",    "-o", "/dev/null",     "--cacert", ca_file,
                                   "--resolve", resolve, "-w", "%{time_total}", url};
  std::vector<char*> argv;
  for (auto& arg : args) {
    // These pointers refer to the strings in args, which must not be changed or resized until the
    // spawn has been made.
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  int out[2];
  // Close-on-exec keeps the original pipe ends out of curl. The duplicate placed on descriptor 1
  // does not inherit the flag, so it survives as curl's stdout.
  if (::pipe2(out, O_CLOEXEC) != 0) {
    return std::nullopt;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  pid_t pid = 0;
  // posix_spawn does not search PATH, so curl has to be given as a path.
  const int spawned = posix_spawn(&pid, curl.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    return std::nullopt;
  }
  std::string text;
  char buffer[256];
  ssize_t got = 0;
  // Reads until end of file, which arrives only when every write end is closed. That is why the
  // parent closed its own copy first; otherwise this loop would never end.
  while ((got = ::read(out[0], buffer, sizeof(buffer))) > 0) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || text.empty()) {
    return std::nullopt;
  }
  // curl reports seconds, so 0.0123 becomes 12.3 ms. The figure is curl's own and leaves out the
  // cost of starting the process.
  return std::stod(text) * 1000.0;
}

std::string spread(const std::vector<double>& samples) {
  if (samples.empty()) {
    return "no samples";
  }
  // The iterators are dereferenced below, which is valid only because an empty list has already
  // returned.
  const auto [low, high] = std::minmax_element(samples.begin(), samples.end());
  char text[96];
  std::snprintf(text, sizeof(text), "%.2f / %.2f / %.2f ms", *low, median_ms(samples), *high);
  return text;
}

// 2. The 8 MiB GET, bridge beside curl.
void big_get(quelt::runtime::Runtime& runtime, std::uint16_t port, int iterations,
             const std::string& curl) {
  const std::string url = "https://mail.quelt.invalid/big";
  std::vector<double> cold;
  std::vector<double> warm;
  // One client kept for the pooled requests; its connection is made before the first sample.
  quelt::net::SharedHttpClient pooled(runtime.executor(), nt::loopback_client(port));
  const std::string first = bridge_once(runtime, pooled, url);
  // Base64 makes the body longer, about 11.2 million characters for 8 MiB, so a reply shorter than
  // the raw size cannot hold the whole file. Stopping here avoids timing a broken path.
  if (first.rfind("error: ", 0) == 0 || first.size() < kBigBytes) {
    std::printf("8 MiB GET through the bridge failed: %s\n", first.substr(0, 200).c_str());
    return;
  }
  const bool have_curl = !curl.empty() && ::access(curl.c_str(), X_OK) == 0;
  // The process id in the name keeps two runs at the same time from sharing a file.
  const auto ca_file = std::filesystem::temp_directory_path() /
                       ("quelt-bench-root-" + std::to_string(::getpid()) + ".pem");
  if (have_curl) {
    // The temporary stream is closed at the end of this statement, so the certificate is on disk
    // before curl is started.
    std::ofstream(ca_file) << nt::service_pki().root_a.pem();
  }
  // The bridge with a fresh connection, the bridge on the pooled one and curl take turns, so
  // that all three see the same load.
  std::vector<double> curl_times;
  for (int i = 0; i < iterations; ++i) {
    {
      // A new client each time: a fresh connection and handshake, as curl makes.
      quelt::net::SharedHttpClient http(runtime.executor(), nt::loopback_client(port));
      // The clock starts after the client object is built, so its construction is not part of the
      // sample.
      const auto start = Clock::now();
      bridge_once(runtime, http, url);
      cold.push_back(ms_since(start));
      std::printf("sample https_8m program %.3f\n", cold.back());
    }
    {
      const auto start = Clock::now();
      bridge_once(runtime, pooled, url);
      warm.push_back(ms_since(start));
      std::printf("sample https_8m_pooled program %.3f\n", warm.back());
    }
    if (have_curl) {
      if (auto ms = curl_once(curl, ca_file.string(), port)) {
        curl_times.push_back(*ms);
        // The same curl time is printed as the floor of both rows, since one curl run serves the
        // fresh and the pooled sample of this turn.
        std::printf("sample https_8m floor %.3f\nsample https_8m_pooled floor %.3f\n", *ms, *ms);
      }
    }
  }
  std::printf(
      "8 MiB GET through the bridge (min / median / max of %d): %s with a new connection, "
      "%s on a pooled one\n",
      iterations, spread(cold).c_str(), spread(warm).c_str());
  if (!have_curl) {
    std::printf("skip https_8m no curl at %s\nskip https_8m_pooled no curl at %s\n", curl.c_str(),
                curl.c_str());
    return;
  }
  std::filesystem::remove(ca_file);
  // curl exists but no run succeeded. Going on would give a median of 0 and a division by zero in
  // the ratio.
  if (curl_times.empty()) {
    std::printf("skip https_8m curl did not fetch the URL\n");
    std::printf("skip https_8m_pooled curl did not fetch the URL\n");
    return;
  }
  std::printf("8 MiB GET with curl (its own time_total; min / median / max of %zu): %s\n",
              curl_times.size(), spread(curl_times).c_str());
  // Medians keep one slow turn from deciding the result. A bridge median of 30 ms over a curl
  // median of 20 ms prints 1.50, just within the goal.
  const double curl_ms = median_ms(curl_times);
  std::printf(
      "ratio bridge / curl (medians): %.2f with a new connection, %.2f pooled (goal: <= 1.50)\n",
      median_ms(cold) / curl_ms, median_ms(warm) / curl_ms);
}

// 3. Handshakes: the pinned verifier (standard check and pin pass) beside OpenSSL's own.
quelt::runtime::Task<double> pinned_handshake(quelt::runtime::Runtime& runtime,
                                              const quelt::net::TlsConnector& connector) {
  const auto start = Clock::now();
  auto stream =
      co_await connector.connect(runtime.executor(), "mail.quelt.invalid", 443, Clock::now() + 10s);
  // Read before the stream is destroyed, so closing the connection is not counted.
  const double elapsed = ms_since(start);
  // A steady clock never yields a negative duration, so -1 can stand for failure without being
  // mistaken for a time.
  co_return stream ? elapsed : -1.0;
}

quelt::runtime::Task<double> plain_handshake(asio::ssl::context& context, std::uint16_t port) {
  auto executor = co_await asio::this_coro::executor;
  // Starts before the TCP connect, as in pinned_handshake, so both figures cover the same steps.
  const auto start = Clock::now();
  asio::ssl::stream<asio::ip::tcp::socket> stream(executor, context);
  const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  boost::system::error_code error;
  co_await stream.next_layer().async_connect(endpoint,
                                             asio::redirect_error(asio::use_awaitable, error));
  char name[] = "mail.quelt.invalid";
  // Sends the host name in the ClientHello (SNI). It must be set before the handshake, and the
  // call takes a non-const pointer, hence the local array.
  SSL_ctrl(stream.native_handle(), SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name, name);
  // Chain verification alone accepts any name, so this callback adds the host name check.
  stream.set_verify_callback(asio::ssl::host_name_verification("mail.quelt.invalid"));
  co_await stream.async_handshake(asio::ssl::stream_base::client,
                                  asio::redirect_error(asio::use_awaitable, error));
  const double elapsed = ms_since(start);
  co_return error ? -1.0 : elapsed;
}

void handshakes(quelt::runtime::Runtime& runtime, std::uint16_t port, int iterations) {
  const auto& pki = nt::service_pki();
  const auto trust = nt::test_trust({pki.anchor_a.get()}, {pki.root_a.pin()});
  auto config = quelt::net::build_pinned_tls_config(trust.trust());
  if (!config) {
    std::printf("handshake row skipped: %s\n", config.error().text.c_str());
    return;
  }
  const quelt::net::TlsConnector connector(*config, nt::loopback(port));
  asio::ssl::context plain(asio::ssl::context::tls_client);
  plain.set_verify_mode(asio::ssl::verify_peer);
  // The store takes its own reference to the certificate, and the PKI object keeps its own.
  X509_STORE_add_cert(SSL_CTX_get_cert_store(plain.native_handle()), pki.root_a.cert.get());

  std::vector<double> pinned;
  std::vector<double> openssl;
  for (int i = 0; i < iterations; ++i) {
    // The two kinds alternate, one handshake at a time, so a change in machine load falls on both.
    pinned.push_back(nt::run(runtime, pinned_handshake(runtime, connector)));
    openssl.push_back(nt::run(runtime, plain_handshake(plain, port)));
  }
  // Comparing doubles exactly works here because -1.0 is the literal that failed handshakes
  // return, not a computed value.
  if (std::count(pinned.begin(), pinned.end(), -1.0) +
          std::count(openssl.begin(), openssl.end(), -1.0) >
      0) {
    std::printf("handshake row: some handshakes failed\n");
  }
  std::printf(
      "handshake (TCP connect + TLS 1.3): pinned %.3f ms, plain OpenSSL %.3f ms, ratio "
      "%.2f (median of %d)\n",
      median_ms(pinned), median_ms(openssl), median_ms(pinned) / median_ms(openssl), iterations);
}

}  // namespace

int main(int argc, char** argv) {
  int iterations = 20;
  int concurrency = 1000;
  std::string curl = "/usr/bin/curl";
  bool only_big = false;  // --only-big: the 8 MiB row alone (bench/run)
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--only-big") {
      only_big = true;
      // Zero makes main skip the concurrent row.
      concurrency = 0;
    }
  }
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--iterations") {
      iterations = std::atoi(argv[i + 1]);
    } else if (option == "--concurrency") {
      concurrency = std::atoi(argv[i + 1]);
    } else if (option == "--curl") {
      curl = argv[i + 1];
    }
  }

  const auto& pki = nt::service_pki();
  const std::string big(kBigBytes, 'b');
  // Both responses are built once, so the server does not spend time assembling 8 MiB for each
  // sample. The handler holds them by reference, so they are declared before the server and
  // outlive it.
  const std::string big_response =
      nt::http_response(200, {{"content-type", "application/octet-stream"}}, big);
  const std::string small_response =
      nt::http_response(200, {{"content-type", "application/json"}}, "{\"ok\":true}");
  nt::TlsTestServer server(pki.leaf, nt::usual_chain(), [&](nt::ServerConnection& connection) {
    // Serves request after request on one connection, which is what lets a pooled client reuse it.
    // Any target other than /big gets the small reply.
    while (auto request = connection.read_request()) {
      const bool is_big = request->target == "/big";
      if (!connection.write(is_big ? big_response : small_response)) {
        return;
      }
    }
  });

  quelt::runtime::Runtime runtime;
  if (concurrency > 0) {
    concurrent_requests(runtime, server.port(), concurrency);
  }
  big_get(runtime, server.port(), iterations, curl);
  if (!only_big) {
    // Handshakes are short, so they get ten times the samples: 20 iterations give 200 of each
    // kind.
    handshakes(runtime, server.port(), iterations * 10);
  }
  return 0;
}
