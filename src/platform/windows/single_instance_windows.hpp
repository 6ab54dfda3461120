#pragma once
// One running instance per user on Windows: a named mutex marks the running instance, and a
// named pipe carries a later launch's arguments and working folder to it.
//
// Both names are the instance name (the application identifier and the user's SID, see
// per_user_instance_name): the mutex in the session's namespace ("Local\<name>"), the pipe as
// "\\.\pipe\<name>". The first launch creates the mutex and the pipe's first instance (refused
// when someone already holds the name) before it answers kPrimary, with an access list that
// admits only its own user and no remote client. A later launch finds the mutex, connects
// (waiting while the running instance is still starting or busy), checks that the pipe's server
// runs as its own user, sends one bounded frame and waits for the acknowledgement. The running
// instance serves each connection on a thread of its own (up to kMaxPendingLaunches at once)
// and reads its frame with a deadline, so an idle client cannot keep a real launch out, and
// posts every launch to the event loop. Handles are not inherited by children.
//
// claim_or_forward and release run on the main thread; the listener is a thread of its own.

#include <windows.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/event_loop.hpp"
#include "platform/single_instance.hpp"
#include "platform/windows/handles_windows.hpp"

namespace quelt::platform::windows {

// Limits of one forwarded launch.
inline constexpr std::size_t kMaxLaunchFrameBytes = 1 << 20;
inline constexpr std::uint32_t kMaxLaunchArguments = 4096;
// How long the running instance gives one connection to deliver its frame, and how many
// connections it serves at once (each on a thread of its own).
inline constexpr std::chrono::milliseconds kLaunchFrameDeadline{5000};
inline constexpr std::size_t kMaxPendingLaunches = 32;

// The frame a later launch sends (arguments as the port's bytes, then the working folder), and
// its reader: nothing when the frame is malformed or over the limits.
std::string encode_instance_frame(const std::vector<OsString>& args, const std::string& cwd);
struct InstanceLaunch {
  std::vector<OsString> args;
  std::string cwd;
};
std::optional<InstanceLaunch> decode_instance_frame(std::string_view frame);

// The current user's security identifier as text ("S-1-5-21-..."); the system's text when the
// process token cannot be read.
Result<std::wstring> current_user_sid_text();
// "<identifier>.instance.<SID>": one name per application and user.
Result<std::wstring> per_user_instance_name(std::string_view identifier);

class PipeSingleInstance final : public SingleInstance {
 public:
  // `name`: the instance name (per_user_instance_name in production; tests pass one of their
  // own). Forwarded launches are posted to `loop`.
  PipeSingleInstance(EventLoop& loop, std::wstring name);
  ~PipeSingleInstance() override;
  PipeSingleInstance(const PipeSingleInstance&) = delete;
  PipeSingleInstance& operator=(const PipeSingleInstance&) = delete;

  Result<Role> claim_or_forward(
      const std::vector<OsString>& args, const std::string& cwd,
      std::function<void(std::vector<OsString>, std::string)> on_second_instance) override;
  void release() override;

 private:
  void listen_loop(UniqueFileHandle first);
  void serve(HANDLE pipe);

  EventLoop& loop_;
  std::wstring name_;
  std::wstring sid_;
  UniqueFileHandle mutex_;
  UniqueFileHandle stop_;  // a manual-reset event that ends the listener
  std::thread listener_;
  std::vector<std::future<void>> servers_;  // the listener's own: only it and release touch them
  std::function<void(std::vector<OsString>, std::string)> callback_;
};

}  // namespace quelt::platform::windows
