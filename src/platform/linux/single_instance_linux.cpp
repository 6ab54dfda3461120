#include "platform/linux/single_instance_linux.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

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
constexpr std::uint8_t kFrameVersion = 1;
constexpr std::size_t kHeaderBytes = kMagic.size() + 1 + 4;
constexpr char kAcknowledgement = 'A';
constexpr const char* kLockName = "instance.lock";
constexpr const char* kSocketName = "instance.sock";
// How long a later launch keeps trying to reach the running instance, and waits for its answer.
constexpr std::chrono::milliseconds kConnectPatience{2000};
constexpr std::chrono::milliseconds kConnectRetry{50};
constexpr std::chrono::milliseconds kAcknowledgeWait{5000};
// How long the running instance waits for one launch's frame.
constexpr std::chrono::milliseconds kFrameWait{2000};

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

// Hands the launch to the running instance; false when it could not be reached or did not
// acknowledge in time.
bool forward_launch(const std::filesystem::path& socket_path, const std::string& frame) {
  auto address = socket_address(socket_path);
  if (!address) return false;
  const auto give_up = Clock::now() + kConnectPatience;
  UniqueFd connection;
  for (;;) {
    connection.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!connection) return false;
    if (::connect(connection.get(), reinterpret_cast<const sockaddr*>(&*address),
                  sizeof *address) == 0) {
      break;
    }
    // The running instance may hold the lock but not yet listen.
    if ((errno != ECONNREFUSED && errno != ENOENT && errno != EAGAIN) || Clock::now() >= give_up) {
      return false;
    }
    std::this_thread::sleep_for(kConnectRetry);
  }
  if (!peer_is_this_user(connection.get()) || !write_all(connection.get(), frame)) {
    return false;
  }
  char answer = 0;
  return read_exact(connection.get(), &answer, 1, Clock::now() + kAcknowledgeWait) &&
         answer == kAcknowledgement;
}

}  // namespace

std::string encode_launch_frame(const std::vector<OsString>& args, const std::string& cwd) {
  std::string payload;
  put_u32(payload, static_cast<std::uint32_t>(args.size()));
  for (const auto& arg : args) {
    put_u32(payload, static_cast<std::uint32_t>(arg.size()));
    payload += arg;
  }
  put_u32(payload, static_cast<std::uint32_t>(cwd.size()));
  payload += cwd;
  std::string frame(kMagic);
  frame.push_back(static_cast<char>(kFrameVersion));
  put_u32(frame, static_cast<std::uint32_t>(payload.size()));
  return frame + payload;
}

std::optional<ForwardedLaunch> decode_launch_frame(std::string_view frame) {
  if (frame.size() < kHeaderBytes || frame.size() > kMaxForwardedBytes ||
      frame.substr(0, kMagic.size()) != kMagic ||
      static_cast<std::uint8_t>(frame[kMagic.size()]) != kFrameVersion) {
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
  if (!take_text(frame, launch.cwd) || !frame.empty()) return std::nullopt;
  return launch;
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

UnixSingleInstance::UnixSingleInstance(EventLoop& loop, std::filesystem::path folder)
    : loop_(loop), folder_(std::move(folder)) {}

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
    const std::string frame = encode_launch_frame(args, cwd);
    if (frame.size() > kMaxForwardedBytes || args.size() > kMaxForwardedArguments) {
      diagnostics::warn("the running instance could not be reached",
                        "the command line is too long");
    } else if (!forward_launch(folder_ / kSocketName, frame)) {
      diagnostics::warn("the running instance could not be reached");
    }
    return Role::kHandedOver;
  }

  const auto socket_path = folder_ / kSocketName;
  auto address = socket_address(socket_path);
  if (!address) {
    return fail(std::move(address.error()));
  }
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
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
  lock_fd_ = lock.release();
  listen_fd_ = listener.release();
  wake_read_ = wake[0];
  wake_write_ = wake[1];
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
    (void)!::write(wake_write_, &stop, 1);
    listener_.join();
  }
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
    (void)::unlink((folder_ / kSocketName).c_str());
  }
  for (int* fd : {&wake_read_, &wake_write_}) {
    if (*fd >= 0) {
      ::close(*fd);
      *fd = -1;
    }
  }
  if (lock_fd_ >= 0) {
    ::close(lock_fd_);  // closing drops the flock
    lock_fd_ = -1;
  }
}

void UnixSingleInstance::listen_loop() {
  for (;;) {
    pollfd entries[2] = {{listen_fd_, POLLIN, 0}, {wake_read_, POLLIN, 0}};
    const int ready = ::poll(entries, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (entries[1].revents != 0) {
      return;
    }
    if ((entries[0].revents & POLLIN) != 0) {
      UniqueFd connection(::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC));
      if (connection) {
        serve(connection.get());
      }
    }
  }
}

void UnixSingleInstance::serve(int connection) {
  if (!peer_is_this_user(connection)) {
    return;
  }
  const auto deadline = Clock::now() + kFrameWait;
  std::string frame(kHeaderBytes, '\0');
  if (!read_exact(connection, frame.data(), kHeaderBytes, deadline)) {
    return;
  }
  std::string_view header(frame);
  header.remove_prefix(kMagic.size() + 1);
  std::uint32_t length = 0;
  if (frame.compare(0, kMagic.size(), kMagic) != 0 || !take_u32(header, length) ||
      length > kMaxForwardedBytes - kHeaderBytes) {
    return;
  }
  frame.resize(kHeaderBytes + length);
  if (!read_exact(connection, frame.data() + kHeaderBytes, length, deadline)) {
    return;
  }
  auto launch = decode_launch_frame(frame);
  if (!launch) {
    return;
  }
  (void)write_all(connection, std::string_view(&kAcknowledgement, 1));
  loop_.post([callback = callback_, launch = std::move(*launch)]() mutable {
    if (callback) callback(std::move(launch.args), std::move(launch.cwd));
  });
}

}  // namespace quelt::platform::linux_adapter
