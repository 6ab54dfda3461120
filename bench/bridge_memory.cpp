// The memory that endless HTTPS responses cost through the request bridge: N bridge calls at
// once (3 unless told) to a loopback server whose chunked body never ends. Each call must end
// by itself with "error decoding response body"; the program prints each call's answer and
// this process's peak resident memory (VmHWM) before and after, in MiB.
//
//   build/bench/bridge_memory [calls]
//
// Not part of CI: it moves gigabytes through loopback TLS.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "net/request_bridge.hpp"
#include "net/support/net_fixture.hpp"

namespace {

namespace nt = quelt::net::testing;

// "VmHWM" of /proc/self/status, in MiB.
double peak_resident_mib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) {
      return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    }
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::atoi(argv[1]) : 3;
  // Writes 64 KiB chunks for as long as the client reads them.
  nt::TlsTestServer server(nt::service_pki().leaf, nt::usual_chain(), [](nt::ServerConnection& c) {
    if (!c.read_request() || !c.write("HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n")) {
      return;
    }
    const std::string chunk = "10000\r\n" + std::string(65536, 'e') + "\r\n";
    while (c.write(chunk)) {
    }
  });
  quelt::runtime::Runtime runtime;
  quelt::net::SharedHttpClient http(runtime.executor(),
                                    nt::loopback_client(server.port(), std::chrono::minutes(10)));
  quelt::net::ReplyBudget budget(quelt::net::kReplyBudgetBytes);

  const double before = peak_resident_mib();
  std::vector<std::future<quelt::Result<quelt::net::DeviceHttpResponse>>> answers;
  for (int i = 0; i < calls; ++i) {
    answers.push_back(boost::asio::co_spawn(
        runtime.executor(),
        quelt::net::device_http_request(runtime, http, budget, "https://mail.quelt.invalid/endless",
                                        "GET", std::nullopt, std::nullopt),
        boost::asio::use_future));
  }
  int failed = 0;
  for (auto& answer : answers) {
    auto reply = answer.get();
    std::printf("call: %s\n", reply ? "a reply (unexpected)" : reply.error().text.c_str());
    failed += reply ? 0 : 1;
  }
  std::printf("calls %d, ended by themselves %d\n", calls, failed);
  std::printf("peak resident MiB: before %.0f, after %.0f\n", before, peak_resident_mib());
  return failed == calls ? 0 : 1;
}
