/*
 * Exercises the launch frame, the private runtime folder and the instance claim with real files,
 * locks and Unix sockets. In the claim tests a first instance takes the lock in a temporary
 * folder, and each launch it receives becomes a task on its loop, which the test runs by hand with
 * run_one. Later instances get a loop that is never run, since they only hand over. Some tests
 * play one side themselves with a held lock or a raw socket, and the last one starts the probe
 * program as two separate processes.
 */
#include "platform/linux/single_instance_linux.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "support/hang_bound.hpp"
#include "support/temp_dir.hpp"

// POSIX leaves this declaration to the program. It is passed to posix_spawn so that the probes
// inherit the test's environment.
extern char** environ;

namespace quelt::platform::linux_adapter {
namespace {

using Role = SingleInstance::Role;

// An event loop whose tasks a test waits for.
class WaitableLoop final : public EventLoop {
 public:
  void post(std::function<void()> task) override {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      tasks_.push_back(std::move(task));
    }
    // Notified after the lock is released, so the woken waiter can take the mutex at once.
    posted_.notify_all();
  }
  // True on every thread, so it says nothing about where a task runs: that is whichever thread
  // calls run_one.
  bool on_main_thread() override { return true; }
  // Runs the next task; false when none arrives in time.
  bool run_one(std::chrono::milliseconds patience = testing::kHangBound) {
    std::unique_lock<std::mutex> hold(mutex_);
    // The predicate is tested before the first wait, so a task posted earlier runs without delay,
    // and a spurious wake-up does not count as a task.
    if (!posted_.wait_for(hold, patience, [this] { return !tasks_.empty(); })) return false;
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    // The task runs unlocked: it may post to this loop itself without a deadlock, and other
    // threads can go on posting meanwhile.
    hold.unlock();
    task();
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> tasks_;
};

// Filled by the launch handlers, which run inside run_one on the test's own thread, so it needs no
// lock. The count shows a launch delivered twice, which the other fields would hide.
struct Received {
  std::vector<OsString> args;
  std::string cwd;
  int calls = 0;
};

TEST(LaunchFrame, RoundTripsAnyBytes) {
  // An empty argument, a NUL inside one and bytes that are not UTF-8 must all survive, so the
  // frame cannot lean on terminators or on a text encoding. The explicit length 10 keeps the NUL
  // and the b after it.
  const std::vector<OsString> args{"quelt-mail", "", std::string("mailto:a\0b", 10), "\xFF\xFE"};
  auto decoded = decode_launch_frame(encode_launch_frame(args, "/home/ü"));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->args, args);
  EXPECT_EQ(decoded->cwd, "/home/ü");
}

TEST(LaunchFrame, RefusesMalformedFrames) {
  // Bytes 0 to 3 are the magic, byte 4 is the version, and the header is 9 bytes long with the
  // body's length in its last four. The argument count opens the body at byte 9. The cut to 8
  // bytes therefore stops one short of a whole header.
  const std::string good = encode_launch_frame({"a", "b"}, "c");
  std::string wrong_magic = good;
  wrong_magic[0] = 'X';
  std::string wrong_version = good;
  wrong_version[4] = 3;
  std::string token_missing = good;  // a second-version header over a first-version body
  token_missing[4] = 2;
  std::string too_many = encode_launch_frame({}, "");
  // The frame keeps its size, so its declared length still matches and only the count is wrong.
  too_many[9] = static_cast<char>(0xFF);  // argument count far beyond the limit
  too_many[10] = static_cast<char>(0xFF);
  const std::string cases[] = {
      "",
      good.substr(0, 8),
      good.substr(0, good.size() - 1),  // declared length no longer matches
      good + "x",
      wrong_magic,
      wrong_version,
      token_missing,
      too_many,
  };
  for (const auto& frame : cases) {
    EXPECT_FALSE(decode_launch_frame(frame)) << ::testing::PrintToString(frame);
  }
}

TEST(LaunchFrame, CarriesAnActivationTokenAndStaysReadableWithout) {
  auto with = decode_launch_frame(encode_launch_frame({"q", "mailto:a@b.c"}, "/w", "host_TIME42"));
  ASSERT_TRUE(with);
  EXPECT_EQ(with->activation_token, "host_TIME42");
  EXPECT_EQ(with->args, (std::vector<OsString>{"q", "mailto:a@b.c"}));

  // Without a token the frame is the first version, which older running instances read.
  const std::string plain = encode_launch_frame({"q"}, "/w");
  // Byte 4 is the version: the encoder picks 1 when there is no token.
  EXPECT_EQ(plain[4], 1);
  auto without = decode_launch_frame(plain);
  ASSERT_TRUE(without);
  EXPECT_EQ(without->activation_token, "");
}

TEST(LaunchFrame, AHostileTokenIsDroppedButTheLaunchCounts) {
  // One token is a byte too long; each of the others holds a byte that is not visible ASCII: a
  // space, a NUL, a line break, DEL or a UTF-8 letter. Encoding and decoding run together here, so
  // the check is on the outcome and not on which side drops the token.
  const std::string cases[] = {
      std::string(kMaxActivationTokenBytes + 1, 'a'),
      "with space",
      std::string("nul\0inside", 10),
      "line\nbreak",
      "\x7F",
      "caf\xC3\xA9",
  };
  for (const auto& token : cases) {
    auto launch = decode_launch_frame(encode_launch_frame({"q", "x"}, "", token));
    ASSERT_TRUE(launch) << ::testing::PrintToString(token);
    EXPECT_EQ(launch->activation_token, "") << ::testing::PrintToString(token);
    EXPECT_EQ(launch->args, (std::vector<OsString>{"q", "x"}));
  }
  // Both limits at once: the greatest length allowed, made of '~' (0x7E), the last character
  // before the refused 0x7F.
  EXPECT_TRUE(is_valid_activation_token(std::string(kMaxActivationTokenBytes, '~')));
  EXPECT_FALSE(is_valid_activation_token(""));
}

// Points XDG_RUNTIME_DIR at a temporary folder for the length of one test. The variable belongs to
// the whole process, so it has to be put back for the tests that follow.
class RuntimeFolderTest : public ::testing::Test {
 protected:
  RuntimeFolderTest() {
    // Copied into a string before setenv, which may invalidate the pointer that getenv returned.
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) saved_ = old;
    ::setenv("XDG_RUNTIME_DIR", tmp.path().c_str(), 1);
  }
  ~RuntimeFolderTest() override {
    if (saved_) {
      ::setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
  }
  testing::TempDir tmp;
  // Empty when the variable was not set at all. That differs from set but blank, so the destructor
  // then unsets it.
  std::optional<std::string> saved_;
};

TEST_F(RuntimeFolderTest, CreatesAnOwnerOnlyFolderAndClosesAnOpenOne) {
  auto folder = private_runtime_folder("com.queltmail.desk");
  ASSERT_TRUE(folder) << folder.error().text;
  EXPECT_EQ(*folder, tmp.path() / "com.queltmail.desk");
  struct stat info {};
  ASSERT_EQ(::stat(folder->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  ::chmod(folder->c_str(), 0777);
  // The folder now exists with mode 0777, so this call has to tighten the mode, not just find the
  // folder there.
  ASSERT_TRUE(private_runtime_folder("com.queltmail.desk"));
  ASSERT_EQ(::stat(folder->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(RuntimeFolderTest, RefusesALinkOrAFileInItsPlace) {
  // The link leads to a real folder, so a check that follows links would accept it. The refusal
  // depends on looking at the link itself.
  std::filesystem::create_directory(tmp.path() / "elsewhere");
  std::filesystem::create_directory_symlink(tmp.path() / "elsewhere", tmp.path() / "linked");
  EXPECT_FALSE(private_runtime_folder("linked"));
  // The temporary stream closes at the end of this statement, so the file exists before the next
  // call.
  std::ofstream(tmp.path() / "plain") << "x";
  EXPECT_FALSE(private_runtime_folder("plain"));
}

TEST(UnixSingleInstance, ALaterLaunchHandsItsArgumentsToTheFirst) {
  testing::TempDir tmp;
  WaitableLoop loop;
  Received received;
  // Declared last of the four, so it is destroyed first, before the loop, the results and the
  // folder it works with.
  UnixSingleInstance first(loop, tmp.path());
  auto role = first.claim_or_forward({"quelt-mail"}, "/a",
                                     [&](std::vector<OsString> args, std::string cwd) {
                                       received.args = std::move(args);
                                       received.cwd = std::move(cwd);
                                       ++received.calls;
                                     });
  ASSERT_TRUE(role) << role.error().text;
  EXPECT_EQ(*role, Role::kPrimary);

  // The constructor needs a loop, but a launch that hands over receives nothing, so this one stays
  // empty.
  WaitableLoop unused;
  UnixSingleInstance second(unused, tmp.path());
  auto handed = second.claim_or_forward({"quelt-mail", "mailto:x@y.z"}, "/b", [](auto, auto) {
    ADD_FAILURE() << "a launch that hands over never receives launches";
  });
  ASSERT_TRUE(handed);
  EXPECT_EQ(*handed, Role::kHandedOver);
  // The hand-over can return before the launch has been posted, so this waits for the task instead
  // of expecting it to be there.
  ASSERT_TRUE(loop.run_one());
  EXPECT_EQ(received.calls, 1);
  EXPECT_EQ(received.args, (std::vector<OsString>{"quelt-mail", "mailto:x@y.z"}));
  EXPECT_EQ(received.cwd, "/b");

  // Neither the lock nor the socket is left to other users.
  struct stat info {};
  ASSERT_EQ(::stat((tmp.path() / "instance.lock").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0077, 0u);

  // After release, the next launch becomes the running instance.
  first.release();
  first.release();  // idempotent
  // The first object is still in scope, so it is release, not its destructor, that lets this claim
  // succeed.
  UnixSingleInstance third(unused, tmp.path());
  auto claimed = third.claim_or_forward({"quelt-mail"}, "/c", [](auto, auto) {});
  ASSERT_TRUE(claimed);
  EXPECT_EQ(*claimed, Role::kPrimary);
}

TEST(UnixSingleInstance, GarbageOnTheSocketIsDroppedAndServingGoesOn) {
  testing::TempDir tmp;
  WaitableLoop loop;
  int calls = 0;
  UnixSingleInstance first(loop, tmp.path());
  ASSERT_TRUE(first.claim_or_forward({"q"}, "", [&](auto, auto) { ++calls; }));

  // A client that sends a header announcing far too much, then one that sends nonsense.
  for (std::string junk :
       {std::string("QMSI\x01\xFF\xFF\xFF\x7F", 9), std::string("hello world")}) {
    // The first junk is a complete 9-byte header with no body behind it; the second has the wrong
    // magic. Each gets a connection of its own.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const auto path = (tmp.path() / "instance.sock").string();
    // The extra byte copies the terminating NUL. The whole path must fit in sun_path, 108 bytes on
    // Linux, which is why the temporary folder's path has to stay short.
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    (void)!::write(fd, junk.data(), junk.size());
    ::shutdown(fd, SHUT_WR);
    char answer = 0;
    // A read of 0 means the peer closed and -1 means it reset the connection; either way no answer
    // byte came. The write side is shut down first, so the instance sees the end of input and does
    // not wait for more.
    EXPECT_LE(::read(fd, &answer, 1), 0);  // no acknowledgement
    ::close(fd);
  }
  // A passing run waits this time out in full, so it is kept far shorter than the usual patience.
  EXPECT_FALSE(loop.run_one(std::chrono::milliseconds(100)));

  WaitableLoop unused;
  UnixSingleInstance second(unused, tmp.path());
  ASSERT_TRUE(second.claim_or_forward({"q", "x"}, "", [](auto, auto) {}));
  ASSERT_TRUE(loop.run_one());
  // Exactly one call: the proper launch was served and neither piece of junk was counted.
  EXPECT_EQ(calls, 1);
}

TEST(UnixSingleInstance, AnUnreachableRunningInstanceIsReportedAsAFailedHandOver) {
  testing::TempDir tmp;
  // Someone holds the lock but nobody listens.
  const int lock =
      ::open((tmp.path() / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  // An flock lock belongs to the open file description, not to the process. Held through this
  // descriptor, it therefore also shuts out an instance in the same process that opens the file
  // for itself.
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  WaitableLoop loop;
  UnixSingleInstance later(loop, tmp.path());
  const auto start = std::chrono::steady_clock::now();
  auto role = later.claim_or_forward({"q"}, "", [](auto, auto) {});
  ASSERT_TRUE(role);
  // The result holds a role and not an error: failing to reach the running instance is an outcome
  // the caller must handle.
  EXPECT_EQ(*role, Role::kHandOverFailed);
  // A generous ceiling: the launch has to give up by itself instead of retrying for as long as the
  // lock is held.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  ::close(lock);
}

// A connection to the running instance's socket that sends nothing (or `bytes`) and stays open.
int idle_connection(const std::filesystem::path& folder, std::string_view bytes = {}) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const auto path = (folder / "instance.sock").string();
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  // Connecting succeeds as soon as the kernel queues the connection, so a returned descriptor does
  // not prove that the instance has accepted it. On failure the result is -1; otherwise the caller
  // closes the descriptor.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  if (!bytes.empty()) (void)!::write(fd, bytes.data(), bytes.size());
  return fd;
}

TEST(UnixSingleInstance, IdleConnectionsCannotHoldUpARealLaunch) {
  testing::TempDir tmp;
  WaitableLoop loop;
  Received received;
  UnixSingleInstance first(loop, tmp.path());
  ASSERT_TRUE(first.claim_or_forward({"q"}, "", [&](std::vector<OsString> args, std::string) {
    received.args = std::move(args);
    ++received.calls;
  }));
  // Twenty connections that never finish a frame, some with half a header, held open.
  std::vector<int> idle;
  for (int i = 0; i < 20; ++i) {
    // Even numbers send nothing and odd ones send 3 of the header's 9 bytes, so ten connections
    // wait for a first byte and ten in the middle of a header.
    idle.push_back(idle_connection(tmp.path(), i % 2 == 0 ? std::string_view() : "QMS"));
    ASSERT_GE(idle.back(), 0);
  }
  WaitableLoop unused;
  UnixSingleInstance later(unused, tmp.path());
  const auto start = std::chrono::steady_clock::now();
  auto role = later.claim_or_forward({"q", "mailto:a@b.c"}, "", [](auto, auto) {});
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(role);
  EXPECT_EQ(*role, Role::kHandedOver);
  // Idle peers served one after another would hold the launch for seconds each, past the
  // launch's own wait; the bound leaves room for a loaded machine.
  EXPECT_LT(took, std::chrono::seconds(4));
  ASSERT_TRUE(loop.run_one());
  EXPECT_EQ(received.args, (std::vector<OsString>{"q", "mailto:a@b.c"}));
  for (int fd : idle) ::close(fd);
}

TEST(UnixSingleInstance, MoreIdleConnectionsThanItServesOnlyDelayALaunch) {
  testing::TempDir tmp;
  WaitableLoop loop;
  int calls = 0;
  UnixSingleInstance first(loop, tmp.path());
  ASSERT_TRUE(first.claim_or_forward({"q"}, "", [&](auto, auto) { ++calls; }));
  std::vector<int> idle;
  // Eight more than the instance serves at once, so the real launch has to wait for places to come
  // free.
  for (std::size_t i = 0; i < kMaxPendingLaunches + 8; ++i) {
    const int fd = idle_connection(tmp.path());
    // A connection that fails is just left out; the test needs a crowd, not an exact number.
    if (fd >= 0) idle.push_back(fd);
  }
  WaitableLoop unused;
  UnixSingleInstance later(unused, tmp.path());
  auto role = later.claim_or_forward({"q", "x"}, "", [](auto, auto) {});
  ASSERT_TRUE(role);
  // Unlike the test before, this one sets no time limit: the launch may be slow but must not be
  // lost.
  EXPECT_EQ(*role, Role::kHandedOver);
  ASSERT_TRUE(loop.run_one());
  EXPECT_EQ(calls, 1);
  for (int fd : idle) ::close(fd);
}

TEST(UnixSingleInstance, ALargeCommandLineArrivesWholeAndAnOversizedOneIsAFailedHandOver) {
  testing::TempDir tmp;
  WaitableLoop loop;
  Received received;
  UnixSingleInstance first(loop, tmp.path());
  ASSERT_TRUE(first.claim_or_forward({"q"}, "", [&](std::vector<OsString> args, std::string) {
    received.args = std::move(args);
    ++received.calls;
  }));
  WaitableLoop unused;
  UnixSingleInstance later(unused, tmp.path(), "tok");
  // 900 KiB is more than a Unix socket buffers by default, so the frame crosses in several partial
  // writes and reads. Comparing the whole vector below catches a lost or repeated piece.
  const std::vector<OsString> large{"q", std::string(900 * 1024, 'm'), "x"};
  auto role = later.claim_or_forward(large, "", [](auto, auto) {});
  ASSERT_TRUE(role);
  EXPECT_EQ(*role, Role::kHandedOver);
  ASSERT_TRUE(loop.run_one());
  EXPECT_EQ(received.args, large);

  // The second argument alone is as long as the limit, so the first one and the framing push the
  // frame over it. The same object is used again: handing over once does not use it up.
  auto too_large =
      later.claim_or_forward({"q", std::string(kMaxForwardedBytes, 'm')}, "", [](auto, auto) {});
  ASSERT_TRUE(too_large);
  EXPECT_EQ(*too_large, Role::kHandOverFailed);
}

TEST(UnixSingleInstance, ManyLaunchesAtOnceAllArrive) {
  testing::TempDir tmp;
  WaitableLoop loop;
  std::atomic<int> calls{0};
  UnixSingleInstance first(loop, tmp.path());
  ASSERT_TRUE(first.claim_or_forward({"q"}, "", [&](auto, auto) { ++calls; }));
  constexpr int kLaunches = 200;
  std::atomic<int> handed{0};
  std::vector<std::thread> launches;
  for (int i = 0; i < kLaunches; ++i) {
    // The number is captured by value, because the loop changes it while the threads are starting.
    launches.emplace_back([&, i] {
      WaitableLoop unused;
      UnixSingleInstance later(unused, tmp.path());
      auto role = later.claim_or_forward({"q", std::to_string(i)}, "", [](auto, auto) {});
      // Successes are counted here and compared once after the joins, so a failed launch shows up
      // as a smaller total.
      if (role && *role == Role::kHandedOver) ++handed;
    });
  }
  for (auto& launch : launches) launch.join();
  EXPECT_EQ(handed.load(), kLaunches);
  // The acknowledgement goes out before the launch is posted: wait for every post.
  while (calls.load() < kLaunches && loop.run_one()) {
  }
  // The loop above also ends when no task arrives within the hang bound, so a lost launch fails
  // here instead of waiting without end.
  EXPECT_EQ(calls.load(), kLaunches);
}

TEST(UnixSingleInstance, TheActivationTokenReachesTheRunningInstanceAroundItsLaunch) {
  testing::TempDir tmp;
  WaitableLoop loop;
  std::vector<std::string> seen;
  UnixSingleInstance first(loop, tmp.path());
  // Set before the claim, because a launch can arrive as soon as the claim succeeds.
  first.set_activation_handler([&](const std::string& token) { seen.push_back("token:" + token); });
  ASSERT_TRUE(first.claim_or_forward({"q"}, "", [&](auto, auto) { seen.push_back("launch"); }));

  WaitableLoop unused;
  UnixSingleInstance later(unused, tmp.path(), "launcher_TIME7");
  ASSERT_TRUE(later.claim_or_forward({"q"}, "", [](auto, auto) {}));
  ASSERT_TRUE(loop.run_one());
  // A single run_one produced all three entries, so they belong to one task: the token is set, the
  // launch handled, then the token cleared. No other task can slip in between.
  EXPECT_EQ(seen, (std::vector<std::string>{"token:launcher_TIME7", "launch", "token:"}));

  // A token with a space is no token: never sent, never used.
  seen.clear();
  UnixSingleInstance hostile(unused, tmp.path(), "a b");
  ASSERT_TRUE(hostile.claim_or_forward({"q"}, "", [](auto, auto) {}));
  ASSERT_TRUE(loop.run_one());
  // The first call still comes, with an empty token, so the handler is told that this launch has
  // none and cannot go on using an earlier one.
  EXPECT_EQ(seen, (std::vector<std::string>{"token:", "launch", "token:"}));
}

// An older running instance reads only first-version frames: a launch with a token falls back.
TEST(UnixSingleInstance, ALaunchWithATokenStillReachesAnOlderRunningInstance) {
  testing::TempDir tmp;
  // The test plays the running instance itself: it holds the lock, so the later launch cannot
  // become primary, and listens on the socket before that launch starts.
  const int lock =
      ::open((tmp.path() / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const auto path = (tmp.path() / "instance.sock").string();
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  std::vector<int> versions;
  std::thread old_instance([&] {
    // Two connections are expected: the version 2 frame, closed without an answer, and the retry
    // in version 1, which is acknowledged.
    for (int i = 0; i < 2; ++i) {
      const int connection = ::accept(listener, nullptr, nullptr);
      char header[9];
      // MSG_WAITALL keeps a header that arrives in pieces from being taken for a short one.
      if (::recv(connection, header, sizeof header, MSG_WAITALL) == 9) {
        versions.push_back(header[4]);
        if (header[4] == 1) (void)!::write(connection, "A", 1);
      }
      ::close(connection);
    }
  });
  WaitableLoop unused;
  UnixSingleInstance later(unused, tmp.path(), "tok");
  auto role = later.claim_or_forward({"q"}, "", [](auto, auto) {});
  // Joined before the versions are read, since the other thread writes that vector.
  old_instance.join();
  ASSERT_TRUE(role);
  EXPECT_EQ(*role, Role::kHandedOver);
  EXPECT_EQ(versions, (std::vector<int>{2, 1}));
  ::close(listener);
  ::close(lock);
}

// Two real processes: the probe claims, a second probe hands over and ends with 0.
TEST(UnixSingleInstance, SecondProcessHandsOverAndEndsWithZero) {
  testing::TempDir tmp;
  int to_first[2];
  int from_first[2];
  // Close-on-exec keeps the parent's pipe ends out of both probes. If the second probe inherited
  // the write end of to_first, the first would not see its input close while the second still ran.
  // The dup2 copies made below do not carry the flag, so they stay open as standard input and
  // output.
  ASSERT_EQ(::pipe2(to_first, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(from_first, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_first[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, from_first[1], STDOUT_FILENO);
  const std::string probe = QUELT_SINGLE_INSTANCE_PROBE;
  const std::string folder = tmp.path().string();
  // posix_spawn wants pointers to writable characters but does not change the strings, so the
  // casts are harmless.
  char* first_argv[] = {const_cast<char*>(probe.c_str()), const_cast<char*>(folder.c_str()),
                        nullptr};
  pid_t first = 0;
  ASSERT_EQ(::posix_spawn(&first, probe.c_str(), &actions, nullptr, first_argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(to_first[0]);
  ::close(from_first[1]);
  FILE* first_out = ::fdopen(from_first[0], "r");
  char line[512];
  // Waiting for this line makes sure the lock is taken before the second probe starts. The
  // parent's copy of the write end is closed, so if the probe dies early this returns null instead
  // of blocking.
  ASSERT_NE(std::fgets(line, sizeof line, first_out), nullptr);
  EXPECT_STREQ(line, "primary\n");

  // The second process captures its own output in a file.
  const auto second_out = tmp.path() / "second.txt";
  posix_spawn_file_actions_t second_actions;
  posix_spawn_file_actions_init(&second_actions);
  posix_spawn_file_actions_addopen(&second_actions, STDOUT_FILENO, second_out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string mailto = "mailto:a@b.c";
  char* second_argv[] = {const_cast<char*>(probe.c_str()), const_cast<char*>(folder.c_str()),
                         mailto.data(), nullptr};
  pid_t second = 0;
  ASSERT_EQ(::posix_spawn(&second, probe.c_str(), &second_actions, nullptr, second_argv, environ),
            0);
  posix_spawn_file_actions_destroy(&second_actions);
  int status = 0;
  // The file is read only after the process has ended, when its buffered output has been flushed.
  ASSERT_EQ(::waitpid(second, &status, 0), second);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::ifstream second_text(second_out);
  std::string second_line;
  std::getline(second_text, second_line);
  EXPECT_EQ(second_line, "handed-over");

  ASSERT_NE(std::fgets(line, sizeof line, first_out), nullptr);
  // The probe replaces its first argument and passes a fixed folder, so this text does not depend
  // on real paths. The line break is part of it because fgets keeps it, while getline above drops
  // it.
  EXPECT_STREQ(line, "forwarded /probe/cwd|probe|mailto:a@b.c\n");

  ::close(to_first[1]);  // the first probe ends when its input closes
  ASSERT_EQ(::waitpid(first, &status, 0), first);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Also closes from_first[0], which the stream took over in fdopen.
  std::fclose(first_out);
}

}  // namespace
}  // namespace quelt::platform::linux_adapter
