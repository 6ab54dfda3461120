// Soak of one sync socket: a loopback WSS server sends 100,000 small text messages and then
// 100 messages of 8 MiB; the connection task turns each into its event payload as it would
// for the page. Prints the rate of each phase and this process's resident memory before,
// at the peak phase's end and after the socket has ended.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>

#include "net/support/net_fixture.hpp"
#include "sync_socket/sync_connection.hpp"
#include "sync_socket/sync_socket_event.hpp"
#include "sync_socket/ws_test_peer.hpp"

namespace {

using namespace quelt;
using Clock = std::chrono::steady_clock;

// Pushes a fixed stream of WebSocket messages through one sync socket and measures its speed and
// memory. A server handler in the same process sends the small messages, the large ones and then a
// close frame, while the emit callback builds each page payload and updates a shared tally. main
// waits on that tally for the close event, shuts the runtime down and prints the rates. The exit
// status tells whether every message and the close arrived.
constexpr int kSmall = 100'000;
constexpr int kLarge = 100;
// 8 shifted left by 20 bits is 8,388,608 bytes, or 8 MiB.
constexpr std::size_t kLargeBytes = 8U << 20U;

// Finds the VmRSS line and parses what follows its six-character label; stol skips the blanks and
// stops at the unit, so "VmRSS:   12345 kB" gives 12345. Returns -1 when the line is absent.
long resident_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) {
      return std::stol(line.substr(6));
    }
  }
  return -1;
}

struct Tally {
  // Guards the fields below while the emit callback writes them and main waits for the close.
  std::mutex mutex;
  std::condition_variable changed;
  long messages = 0;
  long long bytes = 0;
  bool closed = false;
  Clock::time_point small_done;
};

}  // namespace

int main() {
  namespace nt = net::testing;
  // Taken before the server and the runtime exist, so their memory counts as growth.
  const long before = resident_kib();
  nt::TlsTestServer server(
      nt::service_pki().leaf, nt::usual_chain(), [](nt::ServerConnection& peer) {
        sync_socket::testing::accept_websocket(peer);
        std::string burst;
        for (int i = 0; i < kSmall; ++i) {
          burst += sync_socket::testing::frame(
              sync_socket::testing::kText, "{\"seq\":" + std::to_string(i) + ",\"op\":\"upd\"}");
          // Frames are gathered into writes of a little over 64 KiB, so that the small phase is
          // not dominated by one write per tiny message.
          if (burst.size() > 65536) {
            peer.write(burst);
            burst.clear();
          }
        }
        // Sends the remainder that never reached the threshold; without it the last small messages
        // would be missing.
        peer.write(burst);
        const std::string large(kLargeBytes, 'L');
        // The frame is encoded once and sent repeatedly, which keeps encoding out of the large
        // phase. It lives in this process, so it shows in the memory figures.
        const std::string large_frame =
            sync_socket::testing::frame(sync_socket::testing::kText, large);
        for (int i = 0; i < kLarge; ++i) {
          if (!peer.write(large_frame)) return;
        }
        peer.write(sync_socket::testing::frame(sync_socket::testing::kClose, ""));
        (void)sync_socket::testing::read_frame(peer);
      });

  runtime::Runtime runtime;
  sync_socket::SyncSocketSettings settings;
  // Directs the connection to the test server's port, although the URL below names a host without
  // one.
  settings.connect_override = nt::loopback(server.port());
  const auto trust =
      nt::test_trust({nt::service_pki().anchor_a.get()}, {nt::service_pki().root_a.pin()});
  auto config = net::build_pinned_tls_config(trust.trust());
  if (!config) {
    std::fprintf(stderr, "tls: %s\n", config.error().text.c_str());
    return 1;
  }
  auto target = sync_socket::check_sync_socket_url("wss://mail.quelt.invalid/ws").value();
  // Set before connecting, so the small-message time also includes the connect and handshakes.
  const auto started = Clock::now();
  auto connected = nt::run(
      runtime, sync_socket::connect_sync_socket(runtime.executor(), target, *config, settings));
  if (!connected) {
    std::fprintf(stderr, "connect: %s\n", connected.error().text.c_str());
    return 1;
  }
  Tally tally;
  long peak = 0;
  sync_socket::SyncSocketEnds ends;
  ends.emit = [&](std::uint64_t id, std::string_view kind, std::optional<std::string_view> data) {
    // The payload the page would get, written as the real emission writes it.
    const auto payload = sync_socket::write_sync_socket_event_json(id, kind, data);
    std::lock_guard<std::mutex> hold(tally.mutex);
    if (kind == sync_socket::kCloseKind) {
      tally.closed = true;
      // Sampled when the close event arrives, before the runtime is shut down.
      peak = resident_kib();
    } else {
      ++tally.messages;
      tally.bytes += static_cast<long long>(payload.size());
      // The socket delivers in order, so the 100,000th message is the last small one and marks the
      // border between the phases.
      if (tally.messages == kSmall) {
        tally.small_done = Clock::now();
      }
    }
    tally.changed.notify_all();
  };
  ends.clear = [](std::uint64_t) {};
  auto queue = sync_socket::make_command_queue();
  sync_socket::run_sync_socket(std::move(*connected), ends, std::move(queue.receiver), 1);
  {
    std::unique_lock<std::mutex> hold(tally.mutex);
    // The predicate covers a close that came before this wait began. The five-minute limit lets a
    // stalled run still report, and it then exits with 1.
    tally.changed.wait_for(hold, std::chrono::minutes(5), [&] { return tally.closed; });
  }
  const auto ended = Clock::now();
  runtime.shutdown();
  const long after = resident_kib();

  const double small_s = std::chrono::duration<double>(tally.small_done - started).count();
  const double large_s = std::chrono::duration<double>(ended - tally.small_done).count();
  std::printf("messages received: %ld of %d (closed: %s)\n", tally.messages, kSmall + kLarge,
              tally.closed ? "yes" : "no");
  std::printf("small messages: %.0f per second (%.2f s)\n", kSmall / small_s, small_s);
  // Each large message is 8 MiB, so 100 of them in 4 s print as 25.0 per second and 200 MiB/s.
  std::printf("8 MiB messages: %.1f per second, %.0f MiB/s (%.2f s)\n", kLarge / large_s,
              kLarge * 8.0 / large_s, large_s);
  std::printf("resident memory: before %ld KiB, at the end %ld KiB, after %ld KiB\n", before, peak,
              after);
  return tally.messages == kSmall + kLarge && tally.closed ? 0 : 1;
}
