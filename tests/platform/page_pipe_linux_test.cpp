// The page pipe over a real socket pair, both ends on this thread's main context: frames of
// every size arrive whole and in order, a hostile length or a closed end closes the pipe, and a
// written frame is wiped before its memory is freed. Also the call and reply frames' layout. Runs
// in a binary of its own (support/freed_blocks.cpp).

#include "platform/linux/page_pipe_linux.hpp"

#include <glib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/linux/page_frames_linux.hpp"
#include "support/freed_blocks.hpp"

namespace quelt::platform::linux_adapter {
namespace {

// Two pipe ends that record what they receive.
struct Pair {
  std::vector<std::string> a_got, b_got;
  int a_closed = 0, b_closed = 0;
  std::shared_ptr<PagePipe> a, b;

  Pair() {
    int ends[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    a = PagePipe::open(
        ends[0], [this](PagePipe&, std::string_view frame) { a_got.emplace_back(frame); },
        [this] { ++a_closed; });
    b = PagePipe::open(
        ends[1], [this](PagePipe&, std::string_view frame) { b_got.emplace_back(frame); },
        [this] { ++b_closed; });
  }
};

std::string frame_of(std::string_view body) {
  std::string frame = PagePipe::new_frame();
  frame.append(body);
  return frame;
}

// Turns the default main context until `done` or ten seconds pass.
template <class Done>
bool spin_until(Done done) {
  const gint64 until = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
  while (!done() && g_get_monotonic_time() < until) g_main_context_iteration(nullptr, TRUE);
  return done();
}

TEST(PagePipe, FramesOfEverySizeArriveWholeAndInOrderBothWays) {
  Pair pair;
  std::vector<std::string> sent;
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65'535},
                                 std::size_t{65'536}, std::size_t{3} << 20, std::size_t{17}}) {
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>(i * 31 + size);
    sent.push_back(body);
    ASSERT_TRUE(pair.a->send(frame_of(body)));
    ASSERT_TRUE(pair.b->send(frame_of(body)));
  }
  ASSERT_TRUE(spin_until(
      [&] { return pair.a_got.size() == sent.size() && pair.b_got.size() == sent.size(); }));
  EXPECT_EQ(pair.b_got, sent);
  EXPECT_EQ(pair.a_got, sent);
  EXPECT_EQ(pair.a_closed + pair.b_closed, 0);
}

TEST(PagePipe, ThousandsOfSmallFramesAndAFullSocketLoseNothing) {
  Pair pair;
  constexpr std::size_t kFrames = 20'000;
  for (std::size_t i = 0; i < kFrames; ++i) {
    ASSERT_TRUE(pair.a->send(frame_of("frame " + std::to_string(i))));
  }
  // 64 MiB in big frames: the socket fills long before, so most of it waits in the queue.
  const std::string big(8 << 20, 'x');
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(pair.a->send(frame_of(big)));
  ASSERT_TRUE(spin_until([&] { return pair.b_got.size() == kFrames + 8; }));
  for (std::size_t i = 0; i < kFrames; ++i) {
    ASSERT_EQ(pair.b_got[i], "frame " + std::to_string(i));
  }
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(pair.b_got[kFrames + i], big);
}

TEST(PagePipe, RepliesSentFromTheHandlerAllArriveInOrder) {
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  // The echoing end answers every frame from inside its handler, many per batch read.
  auto echo = PagePipe::open(
      ends[0],
      [](PagePipe& self, std::string_view frame) {
        ASSERT_TRUE(self.send(frame_of("re " + std::string(frame))));
      },
      [] {});
  std::vector<std::string> got;
  auto caller = PagePipe::open(
      ends[1], [&](PagePipe&, std::string_view frame) { got.emplace_back(frame); }, [] {});
  constexpr std::size_t kCalls = 5'000;
  for (std::size_t i = 0; i < kCalls; ++i) {
    ASSERT_TRUE(caller->send(frame_of(std::to_string(i) + std::string(i % 700, 'p'))));
  }
  ASSERT_TRUE(spin_until([&] { return got.size() == kCalls; }));
  for (std::size_t i = 0; i < kCalls; ++i) {
    ASSERT_EQ(got[i], "re " + std::to_string(i) + std::string(i % 700, 'p'));
  }
}

TEST(PagePipe, ALengthBeyondTheLimitClosesThePipe) {
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  int closed = 0, frames = 0;
  auto pipe = PagePipe::open(
      ends[0], [&](PagePipe&, std::string_view) { ++frames; }, [&] { ++closed; });
  const std::uint32_t length = PagePipe::kMaxFrame + 1;
  ASSERT_EQ(write(ends[1], &length, sizeof length), static_cast<ssize_t>(sizeof length));
  ASSERT_TRUE(spin_until([&] { return closed == 1; }));
  EXPECT_EQ(frames, 0);
  EXPECT_FALSE(pipe->is_open());
  EXPECT_FALSE(pipe->send(frame_of("after")));
  close(ends[1]);
}

TEST(PagePipe, ABufferGrowsWithTheBytesThatArriveNotWithTheLengthClaimed) {
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  int frames = 0;
  auto pipe = PagePipe::open(ends[0], [&](PagePipe&, std::string_view) { ++frames; }, [] {});
  // A header that claims the largest frame allowed, then a little of its body.
  std::string claim(PagePipe::kHeaderSize, '\0');
  const auto length = static_cast<std::uint32_t>(PagePipe::kMaxFrame);
  std::memcpy(claim.data(), &length, sizeof length);
  claim.append(100, 'x');
  ASSERT_EQ(write(ends[1], claim.data(), claim.size()), static_cast<ssize_t>(claim.size()));
  ASSERT_TRUE(spin_until([&] { return pipe->receive_capacity_for_testing() >= claim.size(); }));
  EXPECT_LT(pipe->receive_capacity_for_testing(), std::size_t{1} << 20);
  // Three MiB more, still far from the claimed length: the room follows what came.
  const std::string more(std::size_t{3} << 20, 'y');
  std::size_t written = 0;
  ASSERT_TRUE(spin_until([&] {
    const ssize_t n = ::send(ends[1], more.data() + written, more.size() - written, MSG_DONTWAIT);
    if (n > 0) written += static_cast<std::size_t>(n);
    return written == more.size();
  }));
  ASSERT_TRUE(spin_until(
      [&] { return pipe->receive_capacity_for_testing() >= claim.size() + more.size(); }));
  EXPECT_LT(pipe->receive_capacity_for_testing(), std::size_t{16} << 20);
  EXPECT_TRUE(pipe->is_open());
  EXPECT_EQ(frames, 0);
  close(ends[1]);
}

TEST(PagePipe, AClosedEndIsSeenOnceAndAHalfFrameIsNeverDelivered) {
  Pair pair;
  std::string half = frame_of("whole body");
  const std::uint32_t length = 10;
  std::memcpy(half.data(), &length, sizeof length);
  // Only part of the frame reaches the other end before this end closes.
  pair.b->close();
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  std::vector<std::string> got;
  int closed = 0;
  auto reader = PagePipe::open(
      ends[0], [&](PagePipe&, std::string_view frame) { got.emplace_back(frame); },
      [&] { ++closed; });
  ASSERT_EQ(write(ends[1], half.data(), 8), 8);
  close(ends[1]);
  ASSERT_TRUE(spin_until([&] { return closed == 1; }));
  EXPECT_TRUE(got.empty());

  ASSERT_TRUE(spin_until([&] { return pair.a_closed == 1; }));  // b's close() reached a
  EXPECT_EQ(pair.b_closed, 0);                                  // close() itself reports nothing
  for (int i = 0; i < 10; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(pair.a_closed, 1);
}

TEST(PagePipe, AHandlerMayCloseItsPipeInTheMiddleOfABatch) {
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  int frames = 0, closed = 0;
  std::shared_ptr<PagePipe> pipe = PagePipe::open(
      ends[0],
      [&](PagePipe& self, std::string_view) {
        ++frames;
        self.close();
        pipe.reset();  // the last reference, from inside its own handler
      },
      [&] { ++closed; });
  std::string batch = frame_of("one") + frame_of("two") + frame_of("three");
  ASSERT_EQ(write(ends[1], batch.data(), batch.size()), static_cast<ssize_t>(batch.size()));
  ASSERT_TRUE(spin_until([&] { return !pipe; }));
  for (int i = 0; i < 10; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(frames, 1);
  EXPECT_EQ(closed, 0);
  close(ends[1]);
}

TEST(PagePipe, AWrittenFrameIsWipedBeforeItsMemoryIsFreed) {
  Pair pair;
  std::string frame = frame_of("a secret " + std::string(200, 's'));
  quelt::testing::watch_block(frame.data(), frame.size());
  ASSERT_TRUE(pair.a->send(std::move(frame)));
  ASSERT_TRUE(quelt::testing::watched_block_freed());
  EXPECT_TRUE(quelt::testing::watched_block_was_zero());
  ASSERT_TRUE(spin_until([&] { return pair.b_got.size() == 1; }));
}

TEST(PipeFrames, CallsRoundTripAndHostileFramesAreRefused) {
  std::string frame;
  append_call_frame(frame, 7, true, "key", "quelt://localhost/", "\"x\"\nJ{}");
  const auto call = decode_call_frame(frame);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->id, 7U);
  EXPECT_TRUE(call->main_frame);
  EXPECT_EQ(call->invoke_key, "key");
  EXPECT_EQ(call->frame_uri, "quelt://localhost/");
  EXPECT_EQ(call->text, "\"x\"\nJ{}");

  // Every cut of a good frame short of its text, and lengths that point past the end.
  for (std::size_t cut = 0; cut < frame.size() - call->text.size(); ++cut) {
    EXPECT_FALSE(decode_call_frame(std::string_view(frame).substr(0, cut))) << cut;
  }
  std::string too_long = frame;
  too_long[9] = '\xff';  // the key's length
  EXPECT_FALSE(decode_call_frame(too_long));
  std::string odd_flag = frame;
  odd_flag[8] = '\x02';
  EXPECT_FALSE(decode_call_frame(odd_flag));
  EXPECT_FALSE(decode_reply_frame("1234567"));
  const auto empty = decode_reply_frame(std::string(8, '\0'));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->envelope, "");
}

}  // namespace
}  // namespace quelt::platform::linux_adapter
