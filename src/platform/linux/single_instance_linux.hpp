#pragma once
// One running instance per user on Linux: a lock file and a Unix socket in a private runtime
// folder ($XDG_RUNTIME_DIR/<identifier>, or /tmp/<identifier>-<uid> when that is not set),
// created 0700 and refused when another user owns it or others may enter it.
//
// The first launch takes the lock (flock) and listens on the socket; a later launch connects,
// sends its arguments, working folder and desktop activation token in one bounded frame and
// waits for the running instance's acknowledgement. The running instance accepts only peers
// of its own user (SO_PEERCRED), serves up to kMaxPendingLaunches connections at once, each
// with a short deadline (so idle connections cannot starve a real launch), and hands each
// launch to the event loop. Every descriptor is O_CLOEXEC so that no child process (web-view
// helpers included) inherits the lock or the socket.
//
// claim_or_forward and release run on the main thread; the listener is a thread of its own
// that never touches the toolkit.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/event_loop.hpp"
#include "platform/single_instance.hpp"
#include "util/unique_fd.hpp"

namespace quelt::platform::linux_adapter {

// Limits of one forwarded launch.
inline constexpr std::size_t kMaxForwardedBytes = 1 << 20;
inline constexpr std::uint32_t kMaxForwardedArguments = 4096;
inline constexpr std::size_t kMaxActivationTokenBytes = 512;
// Connections the running instance serves at once; later ones wait in the socket's backlog.
inline constexpr std::size_t kMaxPendingLaunches = 32;
// How long the running instance gives one connection to deliver its frame.
inline constexpr std::chrono::milliseconds kFrameDeadline{1000};

// The frame a later launch sends, and its reader (nothing when the frame is malformed). A
// frame without a token is written in the first version, which every running instance reads.
// A token that is too long or holds anything but printable ASCII is dropped by the reader;
// the launch itself still counts.
std::string encode_launch_frame(const std::vector<OsString>& args, const std::string& cwd,
                                const std::string& activation_token = {});
struct ForwardedLaunch {
  std::vector<OsString> args;
  std::string cwd;
  std::string activation_token;  // empty when none came
};
std::optional<ForwardedLaunch> decode_launch_frame(std::string_view frame);
// Whether `token` may be used to present a window (bounded, printable ASCII, not empty).
bool is_valid_activation_token(std::string_view token);

// The activation token a launcher handed this process: XDG_ACTIVATION_TOKEN, else
// DESKTOP_STARTUP_ID; empty when neither is set or valid.
std::string launch_activation_token();

// The private runtime folder for `identifier`: created owner-only when missing; fails when it
// exists as something else, belongs to another user or is open to others and cannot be closed.
Result<std::filesystem::path> private_runtime_folder(const std::string& identifier);

class UnixSingleInstance final : public SingleInstance {
 public:
  // `folder`: the runtime folder (private_runtime_folder in production; tests pass a temporary
  // one). Forwarded launches are posted to `loop`. `activation_token` is this launch's own,
  // sent along when it hands over.
  UnixSingleInstance(EventLoop& loop, std::filesystem::path folder,
                     std::string activation_token = {});
  ~UnixSingleInstance() override;
  UnixSingleInstance(const UnixSingleInstance&) = delete;
  UnixSingleInstance& operator=(const UnixSingleInstance&) = delete;

  Result<Role> claim_or_forward(
      const std::vector<OsString>& args, const std::string& cwd,
      std::function<void(std::vector<OsString>, std::string)> on_second_instance) override;
  void release() override;
  // Runs on the main thread with a forwarded launch's activation token (empty when it carried
  // none) right before the launch itself is handed on, and with an empty token right after:
  // a token serves only the launch that brought it. Set before claim_or_forward.
  void set_activation_handler(std::function<void(const std::string& token)> handler) {
    on_activation_ = std::move(handler);
  }

  // A launch that reached this instance another way (the desktop activating the program over
  // the session bus): handed on like a forwarded one. Nothing happens unless this process
  // claimed the instance. Any thread.
  void hand_on(ForwardedLaunch launch);

 private:
  void listen_loop();
  void deliver(ForwardedLaunch launch);

  EventLoop& loop_;
  std::filesystem::path folder_;
  std::string activation_token_;
  std::function<void(const std::string&)> on_activation_;
  UniqueFd lock_fd_;  // closing it drops the flock
  UniqueFd listen_fd_;
  UniqueFd wake_read_;
  UniqueFd wake_write_;
  std::thread listener_;
  std::function<void(std::vector<OsString>, std::string)> callback_;
};

}  // namespace quelt::platform::linux_adapter
