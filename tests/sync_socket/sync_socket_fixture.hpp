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
#include "support/hang_bound.hpp"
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
    use_settings(std::move(settings));
  }

  // A table of its own with these settings for the sync-socket rows; the calls below use the
  // newest one.
  void use_settings(SyncSocketSettings settings) {
    replaced = sync_socket::command_rows(std::move(settings));
    tables.push_back(std::make_unique<commands::CommandTable>(runtime_, rows()));
  }

  // Dispatches a call and waits for its reply: "ok <json>" or "err <json>".
  std::string call(const std::string& name, const nlohmann::json& args) {
    auto& table = *tables.back();
    const std::size_t before = replies.size();
    if (!table.dispatch_command(request(name, shell::CommandArgs(args), replies.channel(name)))) {
      return "unhandled";
    }
    auto all = replies.wait_for(before + 1);
    if (all.size() <= before) {
      return "no reply";
    }
    return (all[before].reply.ok ? "ok " : "err ") + all[before].reply.body;
  }

  std::string open(const std::string& url = "wss://mail.quelt.invalid/ws") {
    return call("sync_socket_open", {{"url", url}});
  }
  std::string send_text(std::uint64_t id, const std::string& text) {
    return call("sync_socket_send", {{"id", id}, {"text", text}});
  }
  std::string close(std::uint64_t id) { return call("sync_socket_close", {{"id", id}}); }

  // The socket events delivered so far, in order.
  std::vector<SocketEvent> events() {
    platform_.shell.drain();
    const auto& emitted = platform_.shell.emitted;
    for (; parsed_ < emitted.size(); ++parsed_) {
      if (emitted[parsed_].event != kSyncSocketEvent) {
        continue;
      }
      const auto payload = nlohmann::json::parse(emitted[parsed_].payload);
      seen_.push_back({payload["id"].get<std::uint64_t>(), payload["kind"].get<std::string>(),
                       payload["data"]});
    }
    return seen_;
  }

  // Waits (up to the hang bound) until `done` holds for the events.
  std::vector<SocketEvent> wait_events(
      const std::function<bool(const std::vector<SocketEvent>&)>& done) {
    const auto until = std::chrono::steady_clock::now() + quelt::testing::kHangBound;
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
  std::vector<std::unique_ptr<commands::CommandTable>> tables;

 private:
  std::size_t parsed_ = 0;
  std::vector<SocketEvent> seen_;
};

inline std::string ok(const std::string& json) { return "ok " + json; }
inline std::string err(const std::string& text) { return "err " + nlohmann::json(text).dump(); }

}  // namespace quelt::sync_socket::testing
