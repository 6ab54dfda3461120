#include "platform/linux/single_instance_linux.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "util/diagnostics.hpp"
#include "util/unique_fd.hpp"

namespace quelt::platform::linux_adapter {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kMagic = "QMSI";
// Version 1: arguments and working folder; version 2 adds the activation token.
constexpr std::uint8_t kFrameVersion = 1;
constexpr std::uint8_t kFrameVersionWithToken = 2;
constexpr std::size_t kHeaderBytes = kMagic.size() + 1 + 4;
constexpr char kAcknowledgement = 'A';
constexpr const char* kLockName = "instance.lock";
constexpr const char* kSocketName = "instance.sock";
// How long a later launch keeps trying to reach the running instance, and waits for its answer.
constexpr std::chrono::milliseconds kConnectPatience{2000};
constexpr std::chrono::milliseconds kConnectRetry{50};
constexpr std::chrono::milliseconds kAcknowledgeWait{5000};
constexpr std::size_t kReadChunk = 64 * 1024;

std::error_code last_error() { return {errno, std::generic_category()}; }

void put_u32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFFU));
}

bool take_u32(std::string_view& in, std::uint32_t& value) {
  if (in.size() < 4) return false;
  value = 0;
  for (int i = 0; i < 4; ++i) {
    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[static_cast<std::size_t>(i)]))
             << (8 * i);
  }
  in.remove_prefix(4);
  return true;
}

bool take_text(std::string_view& in, std::string& text) {
  std::uint32_t length = 0;
  if (!take_u32(in, length) || in.size() < length) return false;
  text.assign(in.substr(0, length));
  in.remove_prefix(length);
  return true;
}

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<long long>(0, left.count()));
}

// Reads exactly `size` bytes before the deadline.
bool read_exact(int fd, char* data, std::size_t size, Clock::time_point deadline) {
  std::size_t done = 0;
  while (done < size) {
    pollfd entry{fd, POLLIN, 0};
    const int ready = ::poll(&entry, 1, remaining_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t n = ::recv(fd, data + done, size - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool peer_is_this_user(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.size() >= sizeof address.sun_path) {
    return fail("the single-instance socket path is too long", ErrorKind::kUnavailable);
  }
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

enum class Delivery { kAcknowledged, kRefused, kUnreachable };

// Hands one frame to the running instance. kRefused: it was reached but closed without
// acknowledging (an older build that does not read this frame version answers so);
// kUnreachable: it could not be reached, or did not answer in time.
Delivery forward_frame(const std::filesystem::path& socket_path, const std::string& frame) {
  auto address = socket_address(socket_path);
  if (!address) return Delivery::kUnreachable;
  const auto give_up = Clock::now() + kConnectPatience;
  UniqueFd connection;
  for (;;) {
    connection.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!connection) return Delivery::kUnreachable;
    if (::connect(connection.get(), reinterpret_cast<const sockaddr*>(&*address),
                  sizeof *address) == 0) {
      break;
    }
    // The running instance may hold the lock but not yet listen.
    if ((errno != ECONNREFUSED && errno != ENOENT && errno != EAGAIN) || Clock::now() >= give_up) {
      return Delivery::kUnreachable;
    }
    std::this_thread::sleep_for(kConnectRetry);
  }
  if (!peer_is_this_user(connection.get()) || !write_all(connection.get(), frame)) {
    return Delivery::kUnreachable;
  }
  char answer = 0;
  const auto acknowledge_by = Clock::now() + kAcknowledgeWait;
  if (!read_exact(connection.get(), &answer, 1, acknowledge_by)) {
    // Closed without an answer: refused. No answer in time: stuck, so no second try.
    return Clock::now() >= acknowledge_by ? Delivery::kUnreachable : Delivery::kRefused;
  }
  return answer == kAcknowledgement ? Delivery::kAcknowledged : Delivery::kRefused;
}

std::string encode_frame(std::uint8_t version, const std::vector<OsString>& args,
                         const std::string& cwd, const std::string& token) {
  std::string payload;
  put_u32(payload, static_cast<std::uint32_t>(args.size()));
  for (const auto& arg : args) {
    put_u32(payload, static_cast<std::uint32_t>(arg.size()));
    payload += arg;
  }
  put_u32(payload, static_cast<std::uint32_t>(cwd.size()));
  payload += cwd;
  if (version == kFrameVersionWithToken) {
    put_u32(payload, static_cast<std::uint32_t>(token.size()));
    payload += token;
  }
  std::string frame(kMagic);
  frame.push_back(static_cast<char>(version));
  put_u32(frame, static_cast<std::uint32_t>(payload.size()));
  return frame + payload;
}

// One connection the listener is reading a frame from.
struct PendingLaunch {
  UniqueFd connection;
  std::string frame;
  Clock::time_point deadline;
};

// Reads what has arrived; true when the connection is finished (served or dropped).
bool read_pending(PendingLaunch& pending, const std::function<void(ForwardedLaunch)>& deliver) {
  for (;;) {
    std::size_t wanted = kHeaderBytes;
    if (pending.frame.size() >= kHeaderBytes) {
      std::string_view header(pending.frame);
      header.remove_prefix(kMagic.size() + 1);
      std::uint32_t length = 0;
      if (pending.frame.compare(0, kMagic.size(), kMagic) != 0 || !take_u32(header, length) ||
          length > kMaxForwardedBytes - kHeaderBytes) {
        return true;
      }
      wanted = kHeaderBytes + length;
      if (pending.frame.size() == wanted) break;
    }
    // Grown as bytes arrive, not by what the header claims: idle peers cost little.
    const std::size_t before = pending.frame.size();
    pending.frame.resize(std::min(wanted, before + kReadChunk));
    const ssize_t n = ::recv(pending.connection.get(), pending.frame.data() + before,
                             pending.frame.size() - before, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) {
      pending.frame.resize(before);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pending.frame.resize(before);
      return false;  // more later
    }
    if (n <= 0) return true;  // closed or failed before the frame was complete
    pending.frame.resize(before + static_cast<std::size_t>(n));
  }
  auto launch = decode_launch_frame(pending.frame);
  if (!launch) return true;
  (void)::send(pending.connection.get(), &kAcknowledgement, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  deliver(std::move(*launch));
  return true;
}

}  // namespace

std::string encode_launch_frame(const std::vector<OsString>& args, const std::string& cwd,
                                const std::string& activation_token) {
  return activation_token.empty()
             ? encode_frame(kFrameVersion, args, cwd, {})
             : encode_frame(kFrameVersionWithToken, args, cwd, activation_token);
}

bool is_valid_activation_token(std::string_view token) {
  if (token.empty() || token.size() > kMaxActivationTokenBytes) return false;
  for (char c : token) {
    if (c < 0x21 || c > 0x7E) return false;
  }
  return true;
}

std::optional<ForwardedLaunch> decode_launch_frame(std::string_view frame) {
  if (frame.size() < kHeaderBytes || frame.size() > kMaxForwardedBytes ||
      frame.substr(0, kMagic.size()) != kMagic) {
    return std::nullopt;
  }
  const auto version = static_cast<std::uint8_t>(frame[kMagic.size()]);
  if (version != kFrameVersion && version != kFrameVersionWithToken) {
    return std::nullopt;
  }
  frame.remove_prefix(kMagic.size() + 1);
  std::uint32_t length = 0;
  if (!take_u32(frame, length) || length != frame.size()) return std::nullopt;
  std::uint32_t count = 0;
  if (!take_u32(frame, count) || count > kMaxForwardedArguments) return std::nullopt;
  ForwardedLaunch launch;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string arg;
    if (!take_text(frame, arg)) return std::nullopt;
    launch.args.push_back(std::move(arg));
  }
  if (!take_text(frame, launch.cwd)) return std::nullopt;
  if (version == kFrameVersionWithToken) {
    std::string token;
    if (!take_text(frame, token)) return std::nullopt;
    if (is_valid_activation_token(token)) launch.activation_token = std::move(token);
  }
  if (!frame.empty()) return std::nullopt;
  return launch;
}

std::string launch_activation_token() {
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): start-up only
    if (value != nullptr && is_valid_activation_token(value)) return value;
  }
  return {};
}

Result<std::filesystem::path> private_runtime_folder(const std::string& identifier) {
  const uid_t uid = ::geteuid();
  std::filesystem::path folder;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat base {};
  if (runtime != nullptr && runtime[0] == '/' && ::stat(runtime, &base) == 0 &&
      S_ISDIR(base.st_mode) && base.st_uid == uid) {
    folder = std::filesystem::path(runtime) / identifier;
  } else {
    folder = std::filesystem::path("/tmp") / (identifier + "-" + std::to_string(uid));
  }
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail_io(last_error());
  }
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) {
    return fail_io(last_error());
  }
  if (!S_ISDIR(info.st_mode) || info.st_uid != uid) {
    return fail("the single-instance folder " + folder.string() + " is not this user's own folder",
                ErrorKind::kRefused);
  }
  if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
    return fail_io(last_error());
  }
  return folder;
}

UnixSingleInstance::UnixSingleInstance(EventLoop& loop, std::filesystem::path folder,
                                       std::string activation_token)
    : loop_(loop),
      folder_(std::move(folder)),
      activation_token_(is_valid_activation_token(activation_token) ? std::move(activation_token)
                                                                    : std::string()) {}

UnixSingleInstance::~UnixSingleInstance() { release(); }

Result<SingleInstance::Role> UnixSingleInstance::claim_or_forward(
    const std::vector<OsString>& args, const std::string& cwd,
    std::function<void(std::vector<OsString>, std::string)> on_second_instance) {
  const auto lock_path = folder_ / kLockName;
  UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) {
    return fail_io(last_error());
  }
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) {
      return fail_io(last_error());
    }
    if (args.size() > kMaxForwardedArguments) {
      diagnostics::warn("the running instance could not be reached",
                        "the command line is too long");
      return Role::kHandOverFailed;
    }
    const std::string frame = encode_launch_frame(args, cwd, activation_token_);
    if (frame.size() > kMaxForwardedBytes) {
      diagnostics::warn("the running instance could not be reached",
                        "the command line is too long");
      return Role::kHandOverFailed;
    }
    auto delivery = forward_frame(folder_ / kSocketName, frame);
    if (delivery == Delivery::kRefused && !activation_token_.empty()) {
      // An older running instance reads only the first version: hand over without the token.
      delivery = forward_frame(folder_ / kSocketName, encode_launch_frame(args, cwd));
    }
    if (delivery != Delivery::kAcknowledged) {
      diagnostics::warn("the running instance could not be reached");
      return Role::kHandOverFailed;
    }
    return Role::kHandedOver;
  }

  const auto socket_path = folder_ / kSocketName;
  auto address = socket_address(socket_path);
  if (!address) {
    return fail(std::move(address.error()));
  }
  // Non-blocking: the listener accepts until the backlog is empty.
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener) {
    return fail_io(last_error());
  }
  (void)::unlink(socket_path.c_str());  // left by an instance that ended without cleaning up
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
      ::listen(listener.get(), 16) != 0) {
    return fail_io(last_error());
  }
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) {
    return fail_io(last_error());
  }
  lock_fd_ = std::move(lock);
  listen_fd_ = std::move(listener);
  wake_read_.reset(wake[0]);
  wake_write_.reset(wake[1]);
  callback_ = std::move(on_second_instance);
  try {
    listener_ = std::thread([this] { listen_loop(); });
  } catch (const std::system_error& error) {
    release();
    return fail(error.what(), ErrorKind::kUnavailable);
  }
  return Role::kPrimary;
}

void UnixSingleInstance::release() {
  if (listener_.joinable()) {
    const char stop = 1;
    (void)!::write(wake_write_.get(), &stop, 1);
    listener_.join();
  }
  if (listen_fd_) {
    listen_fd_.reset();
    (void)::unlink((folder_ / kSocketName).c_str());
  }
  wake_read_.reset();
  wake_write_.reset();
  lock_fd_.reset();  // last: the next instance may claim the folder only now
}

void UnixSingleInstance::listen_loop() {
  std::vector<PendingLaunch> pending;
  const auto deliver = [this](ForwardedLaunch launch) { this->deliver(std::move(launch)); };
  for (;;) {
    const bool accepting = pending.size() < kMaxPendingLaunches;
    std::vector<pollfd> entries;
    entries.push_back({wake_read_.get(), POLLIN, 0});
    entries.push_back({accepting ? listen_fd_.get() : -1, POLLIN, 0});
    auto next_deadline = Clock::time_point::max();
    for (const auto& launch : pending) {
      entries.push_back({launch.connection.get(), POLLIN, 0});
      next_deadline = std::min(next_deadline, launch.deadline);
    }
    const int timeout = pending.empty() ? -1 : remaining_ms(next_deadline) + 1;
    const int ready = ::poll(entries.data(), entries.size(), timeout);
    if (ready < 0 && errno != EINTR) return;
    if (entries[0].revents != 0) return;

    // Connections whose frame is complete, that closed, or that ran out of time go.
    const auto now = Clock::now();
    std::vector<PendingLaunch> still;
    for (std::size_t i = 0; i < pending.size(); ++i) {
      const bool finished =
          ready > 0 && entries[i + 2].revents != 0 ? read_pending(pending[i], deliver) : false;
      if (!finished && pending[i].deadline > now) still.push_back(std::move(pending[i]));
    }
    pending = std::move(still);

    if (ready > 0 && (entries[1].revents & POLLIN) != 0) {
      while (pending.size() < kMaxPendingLaunches) {
        UniqueFd connection(
            ::accept4(listen_fd_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!connection) break;  // nothing more waiting (or a failed accept: try next round)
        if (!peer_is_this_user(connection.get())) continue;
        pending.push_back({std::move(connection), {}, Clock::now() + kFrameDeadline});
      }
    }
  }
}

void UnixSingleInstance::hand_on(ForwardedLaunch launch) {
  if (callback_) deliver(std::move(launch));
}

void UnixSingleInstance::deliver(ForwardedLaunch launch) {
  loop_.post(
      [callback = callback_, on_activation = on_activation_, launch = std::move(launch)]() mutable {
        if (on_activation) on_activation(launch.activation_token);
        if (callback) callback(std::move(launch.args), std::move(launch.cwd));
        if (on_activation) on_activation({});
      });
}

}  // namespace quelt::platform::linux_adapter
