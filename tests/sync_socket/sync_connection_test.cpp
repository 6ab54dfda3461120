// The sync socket against a loopback WSS server whose frames each test writes by hand: the
// opening handshake, message order, pings, the idle limit, both ways of closing, the limits of
// frames and messages, malformed frames, thousands of messages, replacement by a newer open,
// and servers that misbehave during the handshake.

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sync_socket/sync_socket_fixture.hpp"

namespace quelt::sync_socket {
namespace {

using namespace std::chrono_literals;
using net::testing::ServerConnection;
using testing::err;
using testing::frame;
using testing::ok;
using testing::read_frame;

using Clock = std::chrono::steady_clock;

class SyncConnectionTest : public testing::SyncSocketFixture {
 protected:
  // Lets a server handler idle until the test ends.
  void hold(const std::atomic<bool>& release) {
    while (!release && !stop_) {
      std::this_thread::sleep_for(5ms);
    }
  }
  // The handlers read this fixture's flags, so their threads end here, before the flags do.
  ~SyncConnectionTest() override {
    stop_ = true;
    servers.clear();
  }

  std::atomic<bool> stop_{false};
  // What the handlers wait for: members, not the test body's variables, because a handler's
  // thread ends with the fixture, after the test body has returned.
  std::atomic<bool> release_{false};
  std::atomic<bool> release_reader_{false};
};

TEST_F(SyncConnectionTest, DeliversMessagesInOrderSendsTextsAndClosesWithoutWaiting) {
  timings.write = 5s;  // a close that waited for the server would show
  std::promise<net::testing::ReceivedRequest> handshake;
  std::promise<std::vector<testing::ClientFrame>> received;
  serve([&](ServerConnection& peer) {
    auto request = testing::accept_websocket(peer);
    handshake.set_value(request.value_or(net::testing::ReceivedRequest{}));
    peer.write(frame(testing::kText, "one") + frame(testing::kBinary, "\x01\x02") +
               frame(testing::kText, "") + frame(testing::kText, "three \xC3\xA9\"\\"));
    std::vector<testing::ClientFrame> frames;
    while (auto next = read_frame(peer)) {
      frames.push_back(*next);
      if (next->opcode == testing::kClose) {
        break;
      }
    }
    received.set_value(frames);
    hold(release_);  // never answers the close
  });
  ASSERT_EQ(open("wss://MAIL.quelt.invalid:443/ws?v=1#x"), ok("1"));
  auto seen = wait_events([](const auto& s) { return messages(s, 1).size() == 3; });
  EXPECT_EQ(messages(seen, 1), (std::vector<std::string>{"one", "", "three é\"\\"}));

  EXPECT_EQ(send_text(1, "hello"), ok("null"));
  EXPECT_EQ(send_text(1, ""), ok("null"));
  const auto closing = Clock::now();
  EXPECT_EQ(close(1), ok("null"));
  seen = wait_closed(1);
  // Not waiting for the peer's reply: well short of the 5 s idle limit a waiting close would
  // run into, with room for a loaded machine.
  EXPECT_LT(Clock::now() - closing, 4s);
  EXPECT_TRUE(ends_once(seen, 1));
  EXPECT_EQ(send_text(1, "late"), err("sync socket is closed"));
  EXPECT_EQ(close(1), ok("null"));

  auto frames = received.get_future();
  ASSERT_EQ(frames.wait_for(quelt::testing::kHangBound), std::future_status::ready);
  const auto got = frames.get();
  ASSERT_EQ(got.size(), 3U);
  EXPECT_EQ(got[0].opcode, testing::kText);
  EXPECT_EQ(got[0].payload, "hello");
  EXPECT_TRUE(got[0].masked);
  EXPECT_EQ(got[1].payload, "");
  EXPECT_EQ(got[2].opcode, testing::kClose);
  EXPECT_EQ(got[2].payload, "");  // no status code, no reason

  const auto request = handshake.get_future().get();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/ws?v=1");
  EXPECT_EQ(request.values("host"), std::vector<std::string>{"mail.quelt.invalid"});
  EXPECT_EQ(request.values("origin"), std::vector<std::string>{"https://quelt-app.localhost"});
  EXPECT_EQ(request.values("user-agent"),
            std::vector<std::string>{"QueltMail-Desktop/1.0 (Windows)"});
  EXPECT_EQ(request.values("sec-websocket-version"), std::vector<std::string>{"13"});
  EXPECT_TRUE(request.values("cookie").empty());
  EXPECT_TRUE(request.values("authorization").empty());
  EXPECT_TRUE(request.values("sec-websocket-protocol").empty());
  EXPECT_TRUE(request.values("sec-websocket-extensions").empty());
  release_ = true;
}

TEST_F(SyncConnectionTest, AnswersPingsAndJoinsFragments) {
  std::promise<testing::ClientFrame> pong;
  serve([&](ServerConnection& peer) {
    testing::accept_websocket(peer);
    peer.write(frame(testing::kPing, "abc"));
    pong.set_value(read_frame(peer).value_or(testing::ClientFrame{}));
    peer.write(frame(testing::kText, "fra", testing::not_final()) + frame(testing::kPing, "mid") +
               frame(testing::kContinuation, "gm", testing::not_final()) +
               frame(testing::kContinuation, "ent"));
    (void)read_frame(peer);  // the second pong
    hold(release_);
    peer.write(frame(testing::kClose, ""));
  });
  ASSERT_EQ(open(), ok("1"));
  auto answered = pong.get_future();
  ASSERT_EQ(answered.wait_for(quelt::testing::kHangBound), std::future_status::ready);
  const auto got = answered.get();
  EXPECT_EQ(got.opcode, testing::kPong);
  EXPECT_EQ(got.payload, "abc");
  auto seen = wait_events([](const auto& s) { return !messages(s, 1).empty(); });
  EXPECT_EQ(messages(seen, 1), std::vector<std::string>{"fragment"});
  release_ = true;
  seen = wait_closed(1);
  EXPECT_TRUE(ends_once(seen, 1));
}

TEST_F(SyncConnectionTest, SilenceEndsTheSocketAfterTheIdleLimitWhatEverIsSent) {
  timings.idle = 400ms;
  std::atomic<int> client_frames{0};
  std::atomic<bool> first_closed{false};
  serve([&](ServerConnection& peer) {
    testing::accept_websocket(peer);
    while (auto next = read_frame(peer)) {  // reads, never answers
      ++client_frames;
    }
  });
  const auto opened = Clock::now();
  ASSERT_EQ(open(), ok("1"));
  // Sending does not move the deadline.
  for (int i = 0; i < 20 && !first_closed; ++i) {
    (void)send_text(1, "tick");
    std::this_thread::sleep_for(50ms);
    first_closed = closed(events(), 1);
  }
  auto seen = wait_closed(1);
  const auto lasted = Clock::now() - opened;
  EXPECT_TRUE(ends_once(seen, 1));
  EXPECT_GE(lasted, 400ms);
  EXPECT_LT(lasted, 5s);
  EXPECT_GT(client_frames.load(), 0);
  EXPECT_EQ(send_text(1, "x"), err("sync socket is closed"));
}

TEST_F(SyncConnectionTest, PingsAndBinaryMessagesKeepASocketOpen) {
  // Frames every 100 ms against a limit of a second: a loaded machine may stall the server
  // for a few hundred milliseconds without the silence reaching the limit.
  timings.idle = 1000ms;
  serve([&](ServerConnection& peer) {
    testing::accept_websocket(peer);
    for (int i = 0; i < 30 && !release_; ++i) {  // 3 s of traffic, nothing for the page
      peer.write(frame(i % 2 == 0 ? testing::kPing : testing::kBinary, "k"));
      std::this_thread::sleep_for(100ms);
    }
    hold(release_);  // then silence
  });
  ASSERT_EQ(open(), ok("1"));
  std::this_thread::sleep_for(2500ms);
  EXPECT_TRUE(events().empty());
  auto seen = wait_closed(1);
  EXPECT_TRUE(ends_once(seen, 1));
  EXPECT_TRUE(messages(seen, 1).empty());
  release_ = true;
}

TEST_F(SyncConnectionTest, TheServerEndingTheSocketEndsItOnce) {
  struct Case {
    std::string name;
    std::function<void(ServerConnection&)> end;
  };
  const std::vector<Case> cases = {
      {"close frame",
       [](ServerConnection& p) {
         p.write(frame(testing::kClose,
                       "\x03\xe8"
                       "bye"));
       }},
      {"close frame then silence",
       [this](ServerConnection& p) {
         p.write(frame(testing::kClose, ""));
         std::atomic<bool> never{false};
         hold(never);
       }},
      {"reset", [](ServerConnection& p) { p.reset(); }},
      {"end of stream", [](ServerConnection&) {}},
  };
  std::atomic<std::size_t> which{0};
  serve([&](ServerConnection& peer) {
    testing::accept_websocket(peer);
    peer.write(frame(testing::kText, "before"));
    cases[which].end(peer);
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    which = i;
    const std::uint64_t id = i + 1;
    ASSERT_EQ(open(), ok(std::to_string(id)));
    auto seen = wait_closed(id);
    EXPECT_TRUE(ends_once(seen, id));
    EXPECT_EQ(messages(seen, id), std::vector<std::string>{"before"});
    EXPECT_EQ(send_text(id, "after"), err("sync socket is closed"));
    EXPECT_FALSE(sync_socket_sender(*sockets, id).has_value());
  }
}

// Whatever the server sends that breaks the protocol or the limits ends the socket cleanly:
// one "close", no message from the bad frame, and the slot emptied.
TEST_F(SyncConnectionTest, MalformedAndOversizedFramesEndTheSocket) {
  timings.idle = 60s;  // every end below comes from the bad frame, not from silence
  const std::uint64_t frame_limit = 16U << 20U;
  const std::string sixteen_mib(frame_limit, 'a');
  struct Case {
    std::string name;
    std::function<void(ServerConnection&)> send;
  };
  const std::vector<Case> cases = {
      {"invalid UTF-8 text", [](ServerConnection& p) { p.write(frame(testing::kText, "ok\xC3")); }},
      {"invalid UTF-8 across fragments",
       [](ServerConnection& p) {
         p.write(frame(testing::kText, "a\xF0\x28", testing::not_final()) +
                 frame(testing::kContinuation, "\x8C\x28"));
       }},
      {"masked server frame",
       [](ServerConnection& p) {
         p.write(frame(testing::kText, "hidden", testing::masked_frame()));
       }},
      {"frame header over 16 MiB",
       [&](ServerConnection& p) {
         p.write(frame(testing::kText, "aaaa", testing::announcing(frame_limit + 1)));
       }},
      {"binary frame header over 16 MiB",
       [&](ServerConnection& p) {
         p.write(frame(testing::kBinary, "", testing::announcing(~0ULL >> 1U)));
       }},
      {"message over 64 MiB in frames of 16 MiB",
       [&](ServerConnection& p) {
         p.write(frame(testing::kText, sixteen_mib, testing::not_final()));
         for (int i = 0; i < 3; ++i) {
           if (!p.write(frame(testing::kContinuation, sixteen_mib, testing::not_final()))) return;
         }
         p.write(frame(testing::kContinuation, "a"));
       }},
      {"continuation without a start",
       [](ServerConnection& p) { p.write(frame(testing::kContinuation, "orphan")); }},
      {"a new message inside a fragmented one",
       [](ServerConnection& p) {
         p.write(frame(testing::kText, "a", testing::not_final()) + frame(testing::kText, "b"));
       }},
      {"reserved opcode", [](ServerConnection& p) { p.write(frame(0x3, "x")); }},
      {"fragmented ping",
       [](ServerConnection& p) { p.write(frame(testing::kPing, "x", testing::not_final())); }},
      {"ping over 125 bytes",
       [](ServerConnection& p) { p.write(frame(testing::kPing, std::string(126, 'p'))); }},
      {"reserved bits", [](ServerConnection& p) { p.write("\xF1\x01x"); }},
      {"garbage", [](ServerConnection& p) { p.write(std::string(64, '\xFF')); }},
  };
  std::atomic<std::size_t> which{0};
  serve([&](ServerConnection& peer) {
    testing::accept_websocket(peer);
    cases[which].send(peer);
    (void)read_frame(peer);  // until the client goes
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    which = i;
    const std::uint64_t id = i + 1;
    ASSERT_EQ(open(), ok(std::to_string(id)));
    auto seen = wait_closed(id);
    ASSERT_TRUE(closed(seen, id));
    EXPECT_TRUE(ends_once(seen, id));
    EXPECT_TRUE(messages(seen, id).empty());
    EXPECT_FALSE(sync_socket_sender(*sockets, id).has_value());
  }
}

TEST_F(SyncConnectionTest, TheLargestFrameAndAFullSizeMessagePass) {
  // The idle limit counts from the last whole message; reading 64 MiB in the sanitizer build can
  // take longer than the fixture's five seconds, and the idle limit is not what this checks.
  timings.idle = 60s;
  const std::size_t frame_limit = 16U << 20U;
  serve([&](ServerConnection& peer) {
    testing::accept_websocket(peer);
    const std::string quarter(frame_limit, 'q');
    peer.write(frame(testing::kText, quarter));
    peer.write(frame(testing::kText, quarter, testing::not_final()));
    for (int i = 0; i < 2; ++i) {
      peer.write(frame(testing::kContinuation, quarter, testing::not_final()));
    }
    peer.write(frame(testing::kContinuation, quarter));  // exactly 64 MiB in all
    hold(release_);
    peer.write(frame(testing::kClose, ""));
  });
  ASSERT_EQ(open(), ok("1"));
  auto seen = wait_events([](const auto& s) { return messages(s, 1).size() == 2; });
  const auto texts = messages(seen, 1);
  ASSERT_EQ(texts.size(), 2U);
  EXPECT_EQ(texts[0].size(), frame_limit);
  EXPECT_EQ(texts[1].size(), 4 * frame_limit);
  EXPECT_EQ(texts[1].find_first_not_of('q'), std::string::npos);
  release_ = true;
  EXPECT_TRUE(ends_once(wait_closed(1), 1));
}

TEST_F(SyncConnectionTest, ThousandsOfMessagesArriveInOrder) {
  // Only reads move the idle deadline and the server is silent while the sends run, which
  // under a sanitizer can take longer than the fixture's short idle limit.
  timings.idle = 120s;
  constexpr int kCount = 5000;
  std::promise<int> echoed;
  serve([&](ServerConnection& peer) {
    testing::accept_websocket(peer);
    std::string burst;
    for (int i = 0; i < kCount; ++i) {
      burst += frame(testing::kText, "m" + std::to_string(i));
      if (burst.size() > 16384) {
        peer.write(burst);
        burst.clear();
      }
    }
    peer.write(burst);
    int texts = 0;
    while (auto next = read_frame(peer)) {
      if (next->opcode != testing::kText) break;
      ++texts;
    }
    echoed.set_value(texts);
  });
  ASSERT_EQ(open(), ok("1"));
  for (int i = 0; i < kCount; ++i) {
    ASSERT_EQ(send_text(1, std::to_string(i)), ok("null"));
  }
  auto seen = wait_events([](const auto& s) { return messages(s, 1).size() == kCount; });
  const auto texts = messages(seen, 1);
  ASSERT_EQ(texts.size(), static_cast<std::size_t>(kCount));
  for (int i = 0; i < kCount; ++i) {
    ASSERT_EQ(texts[static_cast<std::size_t>(i)], "m" + std::to_string(i));
  }
  EXPECT_EQ(close(1), ok("null"));
  auto count = echoed.get_future();
  ASSERT_EQ(count.wait_for(quelt::testing::kHangBound), std::future_status::ready);
  EXPECT_EQ(count.get(), kCount);  // every text before the closing frame
  EXPECT_TRUE(ends_once(wait_closed(1), 1));
}

TEST_F(SyncConnectionTest, AWriteThatCannotFinishEndsTheSocketWithoutClosingFrame) {
  timings.write = 300ms;
  timings.idle = 60s;
  serve([&](ServerConnection&) { hold(release_); });  // not even the handshake? see below
  // The server above never answers the handshake: the open times out.
  timings.connect = 300ms;
  use_port(servers.back()->port());
  const auto started = Clock::now();
  EXPECT_EQ(open(), err("sync socket connection timed out"));
  EXPECT_GE(Clock::now() - started, 300ms);
  release_ = true;

  timings.connect = 3s;
  serve([&](ServerConnection& peer) {
    testing::accept_websocket(peer);
    hold(release_reader_);  // reads nothing: the client's writes stall
  });
  ASSERT_EQ(open(), ok("1"));
  const std::string mebibyte(kMaxSendBytes, 'w');
  for (int i = 0; i < 64; ++i) {
    if (send_text(1, mebibyte) != ok("null")) {
      break;  // already ended
    }
  }
  auto seen = wait_closed(1);
  EXPECT_TRUE(ends_once(seen, 1));
  release_reader_ = true;
}

TEST_F(SyncConnectionTest, ANewerOpenReplacesTheActiveSocket) {
  std::promise<testing::ClientFrame> first_close;
  std::atomic<int> connection{0};
  std::promise<std::string> second_text;
  net::testing::CountingListener refusing;  // closes every connection at once
  route = [&refusing](std::string_view host,
                      std::uint16_t) -> std::optional<boost::asio::ip::tcp::endpoint> {
    if (host == "down.quelt.invalid") {
      return net::testing::loopback(refusing.port())(host, 443);
    }
    return std::nullopt;
  };
  serve([&](ServerConnection& peer) {
    const int mine = ++connection;
    testing::accept_websocket(peer);
    auto next = read_frame(peer);
    if (mine == 1) {
      first_close.set_value(next.value_or(testing::ClientFrame{}));
    } else {
      second_text.set_value(next ? next->payload : "");
      (void)read_frame(peer);
    }
  });
  ASSERT_EQ(open(), ok("1"));
  // A failed open changes nothing: the first stays active and usable.
  EXPECT_EQ(open("wss://down.quelt.invalid/ws"), err("sync socket connection failed"));
  EXPECT_TRUE(sync_socket_sender(*sockets, 1).has_value());

  ASSERT_EQ(open(), ok("2"));
  EXPECT_EQ(send_text(1, "old"), err("sync socket is closed"));
  auto frame_seen = first_close.get_future();
  ASSERT_EQ(frame_seen.wait_for(quelt::testing::kHangBound), std::future_status::ready);
  EXPECT_EQ(frame_seen.get().opcode, testing::kClose);
  auto seen = wait_closed(1);
  EXPECT_TRUE(ends_once(seen, 1));
  EXPECT_FALSE(closed(seen, 2));
  // The old task's end left the newer socket in the slot.
  EXPECT_EQ(send_text(2, "new"), ok("null"));
  auto text = second_text.get_future();
  ASSERT_EQ(text.wait_for(quelt::testing::kHangBound), std::future_status::ready);
  EXPECT_EQ(text.get(), "new");
  EXPECT_EQ(close(2), ok("null"));
  EXPECT_TRUE(ends_once(wait_closed(2), 2));
}

TEST_F(SyncConnectionTest, WithoutTheMainPageMessagesAreDroppedAndTheSocketStays) {
  std::promise<std::string> got;
  serve([&](ServerConnection& peer) {
    testing::accept_websocket(peer);
    peer.write(frame(testing::kText, "private"));
    auto next = read_frame(peer);
    got.set_value(next ? next->payload : "");
    (void)read_frame(peer);
  });
  main_window->url = "https://evil.example/";
  ASSERT_EQ(open(), ok("1"));
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(send_text(1, "still open"), ok("null"));
  auto text = got.get_future();
  ASSERT_EQ(text.wait_for(quelt::testing::kHangBound), std::future_status::ready);
  EXPECT_EQ(text.get(), "still open");
  main_window->url = "quelt-app://localhost/";
  EXPECT_EQ(close(1), ok("null"));
  auto seen = wait_closed(1);
  EXPECT_TRUE(ends_once(seen, 1));
  EXPECT_TRUE(messages(seen, 1).empty());
}

TEST_F(SyncConnectionTest, HostileHandshakesFailOrTimeOut) {
  // Long enough that a peer which answers wrongly has answered, even on a loaded machine:
  // a shorter limit turns "failed" into "timed out".
  timings.connect = 3s;
  struct Case {
    std::string name;
    std::function<void(ServerConnection&)> answer;
    std::string failure;
  };
  const std::vector<Case> cases = {
      {"not 101",
       [](ServerConnection& p) {
         (void)p.read_request();
         p.write(net::testing::http_response(200, {}, "hello"));
       },
       "sync socket connection failed"},
      {"wrong accept key",
       [](ServerConnection& p) {
         (void)p.read_request();
         p.write(
             "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: "
             "Upgrade\r\nSec-WebSocket-Accept: AAAAAAAAAAAAAAAAAAAAAAAAAAA=\r\n\r\n");
       },
       "sync socket connection failed"},
      {"garbage", [](ServerConnection& p) { p.write(std::string(4096, '\x01')); },
       "sync socket connection failed"},
      {"endless header",
       [this](ServerConnection& p) {
         (void)p.read_request();
         p.write("HTTP/1.1 101 Switching Protocols\r\n");
         while (!stop_ && p.write("X-Slow: 1\r\n")) {
           std::this_thread::sleep_for(20ms);
         }
       },
       "sync socket connection timed out"},
      {"silence",
       [this](ServerConnection& p) {
         (void)p.read_request();
         std::atomic<bool> never{false};
         hold(never);
       },
       "sync socket connection timed out"},
  };
  std::atomic<std::size_t> which{0};
  serve([&](ServerConnection& peer) { cases[which].answer(peer); });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    which = i;
    EXPECT_EQ(open(), err(cases[i].failure));
  }
  // A plain TCP listener that never starts TLS, and a server whose chain is not trusted.
  net::testing::CountingListener silent(/*hold_open=*/true);
  use_port(silent.port());
  EXPECT_EQ(open(), err("sync socket connection timed out"));
  const auto& pki = net::testing::service_pki();
  net::testing::TlsTestServer untrusted(pki.leaf_untrusted, {},
                                        [](ServerConnection& p) { testing::accept_websocket(p); });
  use_port(untrusted.port());
  EXPECT_EQ(open(), err("sync socket connection failed"));
  EXPECT_EQ(sockets->next_id.load(), 0U);
}

}  // namespace
}  // namespace quelt::sync_socket
