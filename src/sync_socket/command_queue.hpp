#pragma once
// The command queue of one sync socket: unbounded, first in first out, several sending ends
// and one receiving end (the socket's connection task).
//
// The slot of SyncSockets holds the original sending end; every copy of a CommandSender is a
// further sending end of the same queue. The queue has ended for the receiver once every
// sending end is gone; a send fails once the receiver is gone.
//
// Threads: senders are used from the event-loop thread and from open tasks, the receiver from
// its connection task. Nothing here waits: a send appends under a short lock, and the
// receiver's wake-up hook runs on the sending thread after that lock is released.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace quelt::sync_socket {

struct SyncSocketCommand {
  enum class Kind { kSend, kClose };
  Kind kind = Kind::kClose;
  std::string text;  // kSend: one text message, at most kMaxSendBytes bytes

  static SyncSocketCommand send(std::string text) { return {Kind::kSend, std::move(text)}; }
  static SyncSocketCommand close() { return {Kind::kClose, {}}; }
};

namespace detail {

struct QueueState {
  std::mutex mutex;
  std::deque<SyncSocketCommand> items;
  bool senders_gone = false;
  bool receiver_gone = false;
  // Runs after an item was added or the last sender went away; set once by the receiver.
  std::function<void()> wake;

  void notify(std::unique_lock<std::mutex>& held);
};

// Lives as long as any sending end; its end ends the queue for the receiver.
struct SenderLife {
  explicit SenderLife(std::shared_ptr<QueueState> state) : queue(std::move(state)) {}
  SenderLife(const SenderLife&) = delete;
  SenderLife& operator=(const SenderLife&) = delete;
  ~SenderLife();
  std::shared_ptr<QueueState> queue;
};

}  // namespace detail

struct QueueEnds;

class CommandSender {
 public:
  // Appends `command`; false when the receiving end is gone (the connection task has ended).
  bool send(SyncSocketCommand command) const;

 private:
  friend QueueEnds make_command_queue();
  explicit CommandSender(std::shared_ptr<detail::SenderLife> life) : life_(std::move(life)) {}
  std::shared_ptr<detail::SenderLife> life_;
};

class CommandReceiver {
 public:
  CommandReceiver(CommandReceiver&&) noexcept = default;
  CommandReceiver& operator=(CommandReceiver&&) noexcept = default;
  CommandReceiver(const CommandReceiver&) = delete;
  CommandReceiver& operator=(const CommandReceiver&) = delete;
  // Drops every queued command; later sends fail.
  ~CommandReceiver();

  // Installs the hook that tells the receiver to look again; called before the first look.
  void set_wake(std::function<void()> wake);

  // Whether take() has something to say: an item, or the end of the queue.
  bool ready() const;
  // The next command, or nothing once the queue has ended (and is empty).
  std::optional<SyncSocketCommand> take();

 private:
  friend QueueEnds make_command_queue();
  explicit CommandReceiver(std::shared_ptr<detail::QueueState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::QueueState> state_;
};

struct QueueEnds {
  CommandSender sender;
  CommandReceiver receiver;
};

QueueEnds make_command_queue();

}  // namespace quelt::sync_socket
