#pragma once
// One running instance per user on Linux: a lock file and a Unix socket in a private runtime
// folder ($XDG_RUNTIME_DIR/<identifier>, or /tmp/<identifier>-<uid> when that is not set),
// created 0700 and refused when another user owns it or others may enter it.
//
// The first launch takes the lock (flock) and listens on the socket; a later launch connects,
// sends its arguments and working folder in one bounded frame and waits for the running
// instance's acknowledgement. The running instance accepts only peers of its own user
// (SO_PEERCRED) and hands each launch to the event loop. Every descriptor is O_CLOEXEC so that
// no child process (web-view helpers included) inherits the lock or the socket.
//
// claim_or_forward and release run on the main thread; the listener is a thread of its own
// that never touches the toolkit.

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/event_loop.hpp"
#include "platform/single_instance.hpp"

namespace quelt::platform::linux_adapter {

// Limits of one forwarded launch.
inline constexpr std::size_t kMaxForwardedBytes = 1 << 20;
inline constexpr std::uint32_t kMaxForwardedArguments = 4096;

// The frame a later launch sends, and its reader (nothing when the frame is malformed).
std::string encode_launch_frame(const std::vector<OsString>& args, const std::string& cwd);
struct ForwardedLaunch {
  std::vector<OsString> args;
  std::string cwd;
};
std::optional<ForwardedLaunch> decode_launch_frame(std::string_view frame);

// The private runtime folder for `identifier`: created owner-only when missing; fails when it
// exists as something else, belongs to another user or is open to others and cannot be closed.
Result<std::filesystem::path> private_runtime_folder(const std::string& identifier);

class UnixSingleInstance final : public SingleInstance {
 public:
  // `folder`: the runtime folder (private_runtime_folder in production; tests pass a temporary
  // one). Forwarded launches are posted to `loop`.
  UnixSingleInstance(EventLoop& loop, std::filesystem::path folder);
  ~UnixSingleInstance() override;
  UnixSingleInstance(const UnixSingleInstance&) = delete;
  UnixSingleInstance& operator=(const UnixSingleInstance&) = delete;

  Result<Role> claim_or_forward(
      const std::vector<OsString>& args, const std::string& cwd,
      std::function<void(std::vector<OsString>, std::string)> on_second_instance) override;
  void release() override;

 private:
  void listen_loop();
  void serve(int connection);

  EventLoop& loop_;
  std::filesystem::path folder_;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  int wake_read_ = -1;
  int wake_write_ = -1;
  std::thread listener_;
  std::function<void(std::vector<OsString>, std::string)> callback_;
};

}  // namespace quelt::platform::linux_adapter
