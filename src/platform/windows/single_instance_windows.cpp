/*
 * Lets one process hold a name and has later launches pass it their arguments and working
 * directory. claim_or_forward creates a named mutex: the process that creates it becomes primary,
 * makes a pipe and starts the listener thread; a later one sends a frame over that pipe and waits
 * for a one-byte acknowledgement. The listener gives each connection to serve, which posts the
 * decoded launch to the event loop. The listener's waits and the reads in serve also end on the
 * stop event, which release sets before it joins the threads.
 */
#include "platform/windows/single_instance_windows.hpp"

#include <sddl.h>

#include <algorithm>
#include <memory>

#include "platform/windows/system_error_windows.hpp"
#include "util/diagnostics.hpp"

namespace quelt::platform::windows {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kMagic = "QMSW";
constexpr std::uint8_t kFrameVersion = 1;
// Magic, version byte and payload length: 4 + 1 + 4 = 9 bytes.
constexpr std::size_t kHeaderBytes = kMagic.size() + 1 + 4;
constexpr char kAcknowledgement = 'A';
// How long a later launch keeps trying to reach the running instance, and waits for its answer.
constexpr std::chrono::milliseconds kConnectPatience{2000};
// Also the listener's pause before it tries again to make a pipe instance.
constexpr std::chrono::milliseconds kConnectRetry{50};
constexpr std::chrono::milliseconds kAcknowledgeWait{5000};
// Also the most that read_message asks for in one read; a longer message arrives in several
// pieces.
constexpr DWORD kPipeBuffer = 64 * 1024;

// Lowest byte first, whatever the machine's own order: 300 (0x12C) is written as 2C 01 00 00.
void put_u32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFFU));
}

bool take_u32(std::string_view& in, std::uint32_t& value) {
  if (in.size() < 4) return false;
  value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    // Through unsigned char first: where char is signed, a byte of 0xC8 would otherwise widen to
    // 0xFFFFFFC8 and set every higher byte.
    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[i])) << (8 * i);
  }
  in.remove_prefix(4);
  return true;
}

bool take_text(std::string_view& in, std::string& text) {
  std::uint32_t length = 0;
  // The length comes from the sender, so it is compared with what is left before anything is
  // copied. On failure the length may already be consumed, which is why the decoder then gives up
  // the whole frame.
  if (!take_u32(in, length) || in.size() < length) return false;
  text.assign(in.substr(0, length));
  in.remove_prefix(length);
  return true;
}

// A deadline already past gives 0, so the wait only polls. Without the clamp, -1 ms would become
// 0xFFFFFFFF, which is INFINITE.
DWORD remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<DWORD>(std::max<long long>(0, left.count()));
}

std::wstring pipe_path(const std::wstring& name) { return L"\\\\.\\pipe\\" + name; }

// The user a token belongs to, as SID text.
std::optional<std::wstring> token_user_sid(HANDLE token) {
  // This call has no buffer and is expected to fail; it only reports the size needed.
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size == 0) return std::nullopt;
  std::vector<std::uint8_t> buffer(size);
  if (::GetTokenInformation(token, TokenUser, buffer.data(), size, &size) == FALSE) {
    return std::nullopt;
  }
  // The structure is copied out of the byte buffer, but its Sid still points into that buffer,
  // which therefore has to live until the SID has been converted.
  TOKEN_USER user{};
  std::copy_n(buffer.data(), sizeof user, reinterpret_cast<std::uint8_t*>(&user));
  wchar_t* text = nullptr;
  if (::ConvertSidToStringSidW(user.User.Sid, &text) == FALSE) return std::nullopt;
  std::wstring sid(text);
  ::LocalFree(text);
  return sid;
}

// Nothing when the process or its token cannot be opened, for instance because it has already
// ended; forward_frame treats that as a mismatch.
std::optional<std::wstring> process_user_sid(DWORD pid) {
  UniqueFileHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return std::nullopt;
  HANDLE token = nullptr;
  if (::OpenProcessToken(process.get(), TOKEN_QUERY, &token) == FALSE) return std::nullopt;
  UniqueFileHandle owned(token);
  return token_user_sid(token);
}

// An event for one overlapped operation.
UniqueFileHandle new_event() {
  // Manual reset, so that a wait which saw the event set does not clear it before
  // GetOverlappedResult looks at it. It starts unset.
  return UniqueFileHandle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
}

// Waits for an overlapped operation that answered ERROR_IO_PENDING until `deadline`, or until
// `stop` (when given) is set; cancels it otherwise. The bytes moved, or nothing.
std::optional<DWORD> finish_overlapped(HANDLE file, OVERLAPPED& operation,
                                       Clock::time_point deadline, HANDLE stop = nullptr) {
  const HANDLE waits[] = {operation.hEvent, stop};
  // Without a stop event only the first handle is waited on, as a null handle would make the wait
  // fail. When both are set the lower index wins, so a finished operation counts even while
  // stopping.
  const DWORD count = stop == nullptr ? 1 : 2;
  const DWORD woke = ::WaitForMultipleObjects(count, waits, FALSE, remaining_ms(deadline));
  DWORD moved = 0;
  // Timeout, stop and a failed wait all end here. After the cancel, the blocking
  // GetOverlappedResult is needed: the system may write to the OVERLAPPED and the data buffer
  // until the operation has ended, and both belong to callers that are about to return.
  if (woke != WAIT_OBJECT_0) {
    ::CancelIoEx(file, &operation);
    ::GetOverlappedResult(file, &operation, &moved, TRUE);
    return std::nullopt;
  }
  if (::GetOverlappedResult(file, &operation, &moved, FALSE) == FALSE) return std::nullopt;
  return moved;
}

// Starts an overlapped read or write and waits for it as above; ERROR_MORE_DATA (a message
// longer than the buffer) still answers the bytes read.
template <class Start>
std::optional<DWORD> overlapped(HANDLE file, Clock::time_point deadline, HANDLE stop, Start start,
                                bool* more_data = nullptr) {
  auto event = new_event();
  if (!event) return std::nullopt;
  OVERLAPPED operation{};
  operation.hEvent = event.get();
  DWORD moved = 0;
  // Finished at once, so there is nothing to wait for.
  if (start(&operation, &moved) != FALSE) {
    ::GetOverlappedResult(file, &operation, &moved, FALSE);
    return moved;
  }
  const DWORD error = ::GetLastError();
  // Only a caller that passes more_data can take a message in pieces; for the others a message
  // that does not fit is a failure.
  if (error == ERROR_MORE_DATA && more_data != nullptr) {
    *more_data = true;
    ::GetOverlappedResult(file, &operation, &moved, FALSE);
    return moved;
  }
  if (error != ERROR_IO_PENDING) return std::nullopt;
  auto done = finish_overlapped(file, operation, deadline, stop);
  // A pending read can also turn out to be longer than its buffer. finish_overlapped answers
  // nothing for it, and the last error tells it from a real failure; the operation is complete, so
  // its count can be read again.
  if (!done && ::GetLastError() == ERROR_MORE_DATA && more_data != nullptr) {
    *more_data = true;
    ::GetOverlappedResult(file, &operation, &moved, FALSE);
    return moved;
  }
  return done;
}

// Sends the data with a single write, because each write is one message on this pipe. A partial
// write counts as failure.
bool write_message(HANDLE pipe, std::string_view data, Clock::time_point deadline) {
  const auto written = overlapped(pipe, deadline, nullptr, [&](OVERLAPPED* operation, DWORD* n) {
    return ::WriteFile(pipe, data.data(), static_cast<DWORD>(data.size()), n, operation);
  });
  return written && *written == data.size();
}

// Reads one message of at most `limit` bytes; nothing when it is longer, incomplete at the
// deadline, or `stop` is set.
std::optional<std::string> read_message(HANDLE pipe, std::size_t limit, Clock::time_point deadline,
                                        HANDLE stop) {
  std::string message;
  for (;;) {
    const std::size_t before = message.size();
    // Asks for up to one byte more than the limit, so that a message that is too long shows
    // itself. With limit 1 the first read asks for 2 bytes: an answer of 1 byte passes, one of 2
    // is refused. The size check below keeps before within the limit, so the chunk is at least 1.
    const std::size_t chunk = std::min<std::size_t>(kPipeBuffer, limit + 1 - before);
    message.resize(before + chunk);
    bool more = false;
    const auto got = overlapped(
        pipe, deadline, stop,
        [&](OVERLAPPED* operation, DWORD* n) {
          return ::ReadFile(pipe, message.data() + before, static_cast<DWORD>(chunk), n, operation);
        },
        &more);
    if (!got) return std::nullopt;
    // Drops the part of the chunk that the read did not fill.
    message.resize(before + *got);
    if (message.size() > limit) return std::nullopt;
    if (!more) return message;
  }
}

// For memory the system allocated and expects back through LocalFree, such as the descriptor
// below.
struct LocalFreeDeleter {
  void operator()(void* memory) const { ::LocalFree(memory); }
};

// Security attributes that admit only `sid`, and only on this computer.
std::unique_ptr<void, LocalFreeDeleter> owner_only_descriptor(const std::wstring& sid) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // A protected access list with one entry, allowing sid all generic rights. Whoever is not listed
  // gets no access, and nothing is inherited.
  const std::wstring sddl = L"D:P(A;;GA;;;" + sid + L")";
  if (::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                             &descriptor, nullptr) == FALSE) {
    return nullptr;
  }
  return std::unique_ptr<void, LocalFreeDeleter>(descriptor);
}

// Makes one more server end of the named pipe, or an empty handle on failure. With first set, the
// call fails if the pipe name already exists, so a claim cannot join a pipe that someone else
// made. The descriptor limits the user; turning away remote clients is the work of a pipe flag.
UniqueFileHandle create_pipe_instance(const std::wstring& name, const std::wstring& sid,
                                      bool first) {
  auto descriptor = owner_only_descriptor(sid);
  if (!descriptor) return {};
  // Points into descriptor, which has to live until the pipe has been created. The handle is not
  // inherited by child processes.
  SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), descriptor.get(), FALSE};
  const DWORD open_mode =
      PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0U);
  return UniqueFileHandle(::CreateNamedPipeW(
      pipe_path(name).c_str(), open_mode,
      PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
      PIPE_UNLIMITED_INSTANCES, kPipeBuffer, kPipeBuffer, 0, &security));
}

// Hands one frame to the running instance: nothing when it acknowledged the launch, else why
// it could not be reached.
std::optional<std::string> forward_frame(const std::wstring& name, const std::wstring& sid,
                                         const std::string& frame) {
  const std::wstring path = pipe_path(name);
  const auto give_up = Clock::now() + kConnectPatience;
  UniqueFileHandle pipe;
  for (;;) {
    // Identification only: the running instance may learn who connects, not act as us.
    pipe.reset(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                             nullptr));
    if (pipe) break;
    const DWORD error = ::GetLastError();
    // Only these two errors can pass by waiting; with any other, another try would not help.
    if (error != ERROR_PIPE_BUSY && error != ERROR_FILE_NOT_FOUND) {
      return "its pipe cannot be opened: " + os_error_text_of(error);
    }
    // Checked after a try, so at least one is made.
    if (Clock::now() >= give_up) {
      return "its pipe did not answer in time: " + os_error_text_of(error);
    }
    if (error == ERROR_PIPE_BUSY) {
      // Every instance is serving; wait for one to free up.
      ::WaitNamedPipeW(path.c_str(), std::min<DWORD>(remaining_ms(give_up), 100));
    } else {
      // The running instance holds the mutex but has no pipe yet.
      std::this_thread::sleep_for(kConnectRetry);
    }
  }
  // A client's end starts in byte mode. Message mode is what makes a read stop at the end of a
  // message and report ERROR_MORE_DATA, on which read_message relies.
  DWORD mode = PIPE_READMODE_MESSAGE;
  ULONG server = 0;
  if (::SetNamedPipeHandleState(pipe.get(), &mode, nullptr, nullptr) == FALSE ||
      ::GetNamedPipeServerProcessId(pipe.get(), &server) == FALSE) {
    return "its pipe cannot be asked for its server: " + os_error_text_of(::GetLastError());
  }
  // Checked before anything is written, so that the arguments do not reach another user's process.
  // A server whose user cannot be found out also compares unequal and is refused.
  if (process_user_sid(server) != sid) {
    return "its pipe is served by another user's process";
  }
  // One deadline for both steps: time spent on writing the frame is taken from the wait for the
  // answer.
  const auto acknowledge_by = Clock::now() + kAcknowledgeWait;
  if (!write_message(pipe.get(), frame, acknowledge_by)) {
    return "the launch could not be handed over: " + os_error_text_of(::GetLastError());
  }
  const auto answer = read_message(pipe.get(), 1, acknowledge_by, nullptr);
  if (!answer || *answer != std::string(1, kAcknowledgement)) {
    return "the launch was not acknowledged: " + os_error_text_of(::GetLastError());
  }
  return std::nullopt;
}

}  // namespace

// Builds the header and then the payload: argument count, each argument after its length, and the
// working directory after its length. For "app" and "x" in "C:\" the payload is 4 + (4 + 3) + (4 +
// 1) + (4 + 3) = 23 bytes and the frame 9 + 23 = 32. The caller checks the limits.
std::string encode_instance_frame(const std::vector<OsString>& args, const std::string& cwd) {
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

// Takes a frame apart in the order encode_instance_frame wrote it, and answers nothing at the
// first mismatch, so a caller gets a whole launch or none. The size is tested first because the
// checks after it index into the header.
std::optional<InstanceLaunch> decode_instance_frame(std::string_view frame) {
  if (frame.size() < kHeaderBytes || frame.size() > kMaxLaunchFrameBytes ||
      frame.substr(0, kMagic.size()) != kMagic ||
      static_cast<std::uint8_t>(frame[kMagic.size()]) != kFrameVersion) {
    return std::nullopt;
  }
  frame.remove_prefix(kMagic.size() + 1);
  std::uint32_t length = 0;
  // The stated length has to match exactly what follows: 23 in a frame of 32 bytes, after the 9 of
  // the header.
  if (!take_u32(frame, length) || length != frame.size()) return std::nullopt;
  std::uint32_t count = 0;
  // Bounds the loop below before it starts, as the count comes from the sender.
  if (!take_u32(frame, count) || count > kMaxLaunchArguments) return std::nullopt;
  InstanceLaunch launch;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string arg;
    if (!take_text(frame, arg)) return std::nullopt;
    launch.args.push_back(std::move(arg));
  }
  // The working directory comes last; bytes left over after it make the frame invalid.
  if (!take_text(frame, launch.cwd) || !frame.empty()) return std::nullopt;
  return launch;
}

Result<std::wstring> current_user_sid_text() {
  HANDLE token = nullptr;
  if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token) == FALSE) {
    return fail_last_os_error();
  }
  UniqueFileHandle owned(token);
  auto sid = token_user_sid(token);
  if (!sid) return fail_last_os_error();
  return *std::move(sid);
}

Result<std::wstring> per_user_instance_name(std::string_view identifier) {
  auto sid = current_user_sid_text();
  if (!sid) return fail(std::move(sid.error()));
  const auto wide = to_wide(identifier);
  // The name goes behind "Local\" for the mutex and behind the pipe prefix, where a further
  // backslash would change how the system reads it.
  if (!wide || wide->empty() || wide->find(L'\\') != std::wstring::npos) {
    return fail("invalid application identifier", ErrorKind::kInvalidInput);
  }
  // The SID keeps users apart: "app" becomes "app.instance." followed by the SID text.
  return *wide + L".instance." + *sid;
}

// Claims nothing yet. The loop is kept by reference and has to outlive this object.
PipeSingleInstance::PipeSingleInstance(EventLoop& loop, std::wstring name)
    : loop_(loop), name_(std::move(name)) {}

PipeSingleInstance::~PipeSingleInstance() { release(); }

// Answers kPrimary when this process now holds the name, kHandedOver when the running instance
// acknowledged the launch, and kHandOverFailed when one exists but could not be given it. An error
// means that the claim itself could not be made. On the primary, on_second_instance is kept and
// runs on the event loop for each launch received.
Result<SingleInstance::Role> PipeSingleInstance::claim_or_forward(
    const std::vector<OsString>& args, const std::string& cwd,
    std::function<void(std::vector<OsString>, std::string)> on_second_instance) {
  auto sid = current_user_sid_text();
  if (!sid) return fail(std::move(sid.error()));
  sid_ = *std::move(sid);

  const std::wstring mutex_name = L"Local\\" + name_;
  // Created without being owned: the claim is that the object exists, which lasts as long as a
  // handle to it is open.
  UniqueFileHandle mutex(::CreateMutexW(nullptr, FALSE, mutex_name.c_str()));
  // Read straight away, before another call can change it. An existing mutex also gives a valid
  // handle, so only this code tells the two cases apart.
  const DWORD created = ::GetLastError();
  if (!mutex) return fail_os(created);
  if (created == ERROR_ALREADY_EXISTS) {
    // Closed before the hand-over, or this launch would keep the name taken if the running
    // instance ended meanwhile.
    mutex.reset();
    const std::string frame = encode_instance_frame(args, cwd);
    // The same limits decode_instance_frame applies, so a frame that the other side would refuse
    // is not sent.
    if (args.size() > kMaxLaunchArguments || frame.size() > kMaxLaunchFrameBytes) {
      diagnostics::warn("the running instance could not be reached",
                        "the command line is too long");
      return Role::kHandOverFailed;
    }
    if (auto refused = forward_frame(name_, sid_, frame)) {
      diagnostics::warn("the running instance could not be reached", *refused);
      return Role::kHandOverFailed;
    }
    return Role::kHandedOver;
  }

  // The first instance of the pipe: refused when anyone else already holds the name.
  auto first = create_pipe_instance(name_, sid_, true);
  if (!first) return fail_last_os_error();
  UniqueFileHandle stop(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!stop) return fail_last_os_error();
  // The members are set before the thread starts, because listen_loop and serve read them without
  // a lock.
  mutex_ = std::move(mutex);
  stop_ = std::move(stop);
  callback_ = std::move(on_second_instance);
  try {
    listener_ = std::thread(
        [this, pipe = first.release()]() mutable { listen_loop(UniqueFileHandle(pipe)); });
  } catch (const std::system_error& error) {
    // No thread became joinable, so this only gives back the stop event and the mutex.
    release();
    return fail(error.what(), ErrorKind::kUnavailable);
  }
  return Role::kPrimary;
}

// Stops the listener first, since it is the thread that adds to servers_; only after the join may
// this thread touch the list. The stop event has to outlast both the listener and the servers,
// which wait on it. A second call, as from the destructor, finds nothing left to do.
void PipeSingleInstance::release() {
  if (listener_.joinable()) {
    ::SetEvent(stop_.get());
    listener_.join();
  }
  servers_.clear();  // each ends at once: its waits end on the stop event
  stop_.reset();
  mutex_.reset();  // last: the next instance may claim the name only now
}

// Runs on the listener thread and owns the instance that waits for the next client. Each round
// waits for a connection, makes the following instance, passes the connected one on, and starts
// again with the new one. It returns once the stop event is set or its wait for a client fails.
void PipeSingleInstance::listen_loop(UniqueFileHandle current) {
  for (;;) {
    if (!current) {
      // Every instance failed to be made: try again shortly, unless asked to stop.
      if (::WaitForSingleObject(stop_.get(), static_cast<DWORD>(kConnectRetry.count())) ==
          WAIT_OBJECT_0) {
        return;
      }
      current = create_pipe_instance(name_, sid_, false);
      continue;
    }
    auto event = new_event();
    OVERLAPPED operation{};
    operation.hEvent = event.get();
    bool connected = ::ConnectNamedPipe(current.get(), &operation) != FALSE;
    const DWORD error = ::GetLastError();
    // A client may connect between the creation of the instance and this call; that is reported as
    // an error but is a connection.
    if (!connected && error == ERROR_PIPE_CONNECTED) {
      connected = true;
    } else if (!connected && error == ERROR_IO_PENDING) {
      const HANDLE waits[] = {operation.hEvent, stop_.get()};
      const DWORD woke = ::WaitForMultipleObjects(2, waits, FALSE, INFINITE);
      DWORD ignored = 0;
      // Stop was set or the wait failed. The operation and its event are locals, so the cancelled
      // connect has to be over before they go.
      if (woke != WAIT_OBJECT_0) {
        ::CancelIoEx(current.get(), &operation);
        ::GetOverlappedResult(current.get(), &operation, &ignored, TRUE);
        return;
      }
      connected = ::GetOverlappedResult(current.get(), &operation, &ignored, FALSE) != FALSE;
    }
    // A client that connected just as stop was set is dropped here, not served.
    if (::WaitForSingleObject(stop_.get(), 0) == WAIT_OBJECT_0) return;
    if (!connected) {
      current = create_pipe_instance(name_, sid_, false);
      continue;
    }
    // The next instance before this one is served, so that the name never lapses. Each
    // connection is served on a thread of its own, so that a slow or idle client keeps no
    // other launch waiting; beyond kMaxPendingLaunches, the listener serves it itself.
    auto next = create_pipe_instance(name_, sid_, false);
    // Forgets the servers that have finished, so that only running ones count towards the limit.
    // The zero wait merely asks; destroying the future of a running one would block the listener.
    std::erase_if(servers_, [](std::future<void>& server) {
      return server.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    if (servers_.size() < kMaxPendingLaunches) {
      try {
        servers_.push_back(
            std::async(std::launch::async, [this, pipe = std::move(current)]() mutable {
              serve(pipe.get());
              ::DisconnectNamedPipe(pipe.get());
            }));
      } catch (const std::system_error&) {
        // No thread to be had: the connection was moved into the failed task and is closed.
      }
    } else {
      serve(current.get());
      ::DisconnectNamedPipe(current.get());
    }
    // May be empty when the instance could not be made; the top of the loop then tries again.
    current = std::move(next);
  }
}

// Serves one client, on the listener or on a thread of its own: reads a frame, acknowledges it and
// posts the launch. A frame that is late, too long or malformed gets no answer, and the client
// sees its pipe closed. The caller keeps ownership of the handle and disconnects it afterwards.
void PipeSingleInstance::serve(HANDLE pipe) {
  const auto deadline = Clock::now() + kLaunchFrameDeadline;
  const auto frame = read_message(pipe, kMaxLaunchFrameBytes, deadline, stop_.get());
  if (!frame) return;
  auto launch = decode_instance_frame(*frame);
  if (!launch) return;
  const bool acknowledged = write_message(pipe, std::string_view(&kAcknowledgement, 1), deadline);
  // The task carries its own copy of the callback and the launch instead of this object, so it can
  // still run after release.
  loop_.post([callback = callback_, launch = std::move(*launch)]() mutable {
    if (callback) callback(std::move(launch.args), std::move(launch.cwd));
  });
  if (acknowledged) {
    // Disconnecting drops what the client has not read yet: wait (briefly) until it has read
    // the acknowledgement and closed its end, which ends this read.
    char ignored = 0;
    (void)overlapped(pipe, Clock::now() + kLaunchFrameDeadline, stop_.get(),
                     [&](OVERLAPPED* operation, DWORD* n) {
                       return ::ReadFile(pipe, &ignored, 1, n, operation);
                     });
  }
}

}  // namespace quelt::platform::windows
