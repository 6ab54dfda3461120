#pragma once
// The command fixture with the sync-socket rows pointed at a loopback WSS test server (the
// network tests' PKI, root A trusted and pinned) and short time limits, plus a main window
// that the application knows, and helpers that collect the socket's events.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/command_fixture.hpp"
#include "net/support/net_fixture.hpp"
#include "sync_socket/command_rows.hpp"
#include "sync_socket/sync_socket_event.hpp"
#include "sync_socket/ws_test_peer.hpp"

namespace quelt::sync_socket::testing {

struct SocketEvent {
  std::uint64_t id = 0;
  std::string kind;
  nlohmann::json data;
};

class SyncSocketFixture : public commands::testing::CommandFixture {
 protected:
  SyncSocketFixture() {
    platform::WindowConfig config;
    config.label = "main";
    main_window = std::static_pointer_cast<platform::memory::MemoryWindow>(
        app_->create_window(config, {}, true).value());
    timings.connect = std::chrono::milliseconds(3000);
    timings.idle = std::chrono::milliseconds(5000);
    timings.write = std::chrono::milliseconds(3000);
  }

  ~SyncSocketFixture() override {
    // The server first: its connections end, so the sockets' tasks end too.
    servers.clear();
    runtime_.shutdown();
  }

  // Starts a loopback server whose connections run `handler`; every host goes there unless
  // `route` says otherwise. Call before the first command.
  net::testing::TlsTestServer& serve(net::testing::TlsTestServer::Handler handler) {
    const auto& pki = net::testing::service_pki();
    servers.push_back(std::make_unique<net::testing::TlsTestServer>(
        pki.leaf, net::testing::usual_chain(), std::move(handler)));
    use_port(servers.back()->port());
    return *servers.back();
  }

  void use_port(std::uint16_t port) {
    SyncSocketSettings settings;
    settings.timings = timings;
    settings.build_tls = [] {
      const auto& pki = net::testing::service_pki();
      const auto trust = net::testing::test_trust({pki.anchor_a.get()}, {pki.root_a.pin()});
      return net::build_pinned_tls_config(trust.trust());
    };
    auto fallback = net::testing::loopback(port);
    settings.connect_override = [route = route, fallback](std::string_view host,
                                                          std::uint16_t wanted) {
      if (route) {
        if (auto other = route(host, wanted)) {
          return other;
        }
      }
      return fallback(host, wanted);
    };
    settings.first_source = first_source;
    replaced = sync_socket::command_rows(std::move(settings));
  }

  std::string open(const std::string& url = "wss://mail.quelt.invalid/ws") {
    return answer("sync_socket_open", nlohmann::json{{"url", url}}.dump().c_str());
  }
  std::string send_text(std::uint64_t id, const std::string& text) {
    return answer("sync_socket_send", nlohmann::json{{"id", id}, {"text", text}}.dump().c_str());
  }
  std::string close(std::uint64_t id) {
    return answer("sync_socket_close", nlohmann::json{{"id", id}}.dump().c_str());
  }

  // The socket events delivered so far, in order.
  std::vector<SocketEvent> events() {
    platform_.shell.drain();
    std::vector<SocketEvent> out;
    for (const auto& emitted : platform_.shell.emitted) {
      if (emitted.event != kSyncSocketEvent) {
        continue;
      }
      const auto payload = nlohmann::json::parse(emitted.payload);
      out.push_back({payload["id"].get<std::uint64_t>(), payload["kind"].get<std::string>(),
                     payload["data"]});
    }
    return out;
  }

  // Waits (ten seconds at most) until `done` holds for the events.
  std::vector<SocketEvent> wait_events(
      const std::function<bool(const std::vector<SocketEvent>&)>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto seen = events();
    while (!done(seen) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      seen = events();
    }
    return seen;
  }

  static bool closed(const std::vector<SocketEvent>& seen, std::uint64_t id) {
    for (const auto& event : seen) {
      if (event.id == id && event.kind == "close") {
        return true;
      }
    }
    return false;
  }
  std::vector<SocketEvent> wait_closed(std::uint64_t id) {
    return wait_events([id](const auto& seen) { return closed(seen, id); });
  }

  // The texts of the message events of `id`, in order.
  static std::vector<std::string> messages(const std::vector<SocketEvent>& seen, std::uint64_t id) {
    std::vector<std::string> out;
    for (const auto& event : seen) {
      if (event.id == id && event.kind == "message") {
        out.push_back(event.data.get<std::string>());
      }
    }
    return out;
  }

  // Whether `id` has exactly one close event and it is that socket's last event.
  static bool ends_once(const std::vector<SocketEvent>& seen, std::uint64_t id) {
    int closes = 0;
    bool last_was_close = false;
    for (const auto& event : seen) {
      if (event.id != id) {
        continue;
      }
      last_was_close = event.kind == "close";
      closes += last_was_close ? 1 : 0;
      if (!last_was_close && event.kind != "message") {
        return false;
      }
      if (event.kind == "close" && !event.data.is_null()) {
        return false;
      }
    }
    return closes == 1 && last_was_close;
  }

  SyncSocketTimings timings;
  // Routes some hosts elsewhere (a failing listener, another server).
  net::ConnectOverride route;
  std::function<std::uint32_t()> first_source;
  std::shared_ptr<platform::memory::MemoryWindow> main_window;
  std::vector<std::unique_ptr<net::testing::TlsTestServer>> servers;
};

inline std::string ok(const std::string& json) { return "ok " + json; }
inline std::string err(const std::string& text) { return "err " + nlohmann::json(text).dump(); }

}  // namespace quelt::sync_socket::testing
