/*
 * Passes commands from many senders to one receiver through a shared, mutex-guarded state. Sender
 * copies share one SenderLife, whose destructor marks the end of the queue, while the receiver's
 * destructor makes later sends fail. Both a send and that end go through notify(), which wakes the
 * receiver.
 */
#include "sync_socket/command_queue.hpp"

namespace quelt::sync_socket {
namespace detail {

void QueueState::notify(std::unique_lock<std::mutex>& held) {
  // Copied under the lock because the receiver may clear it meanwhile, and called after unlocking
  // because a hook that calls ready() or take() locks the same mutex. The copy can therefore still
  // run just after the receiver is gone.
  auto hook = wake;
  held.unlock();
  if (hook) {
    hook();
  }
}

SenderLife::~SenderLife() {
  std::unique_lock<std::mutex> held(queue->mutex);
  queue->senders_gone = true;
  queue->notify(held);
}

}  // namespace detail

bool CommandSender::send(SyncSocketCommand command) const {
  auto& queue = *life_->queue;
  std::unique_lock<std::mutex> held(queue.mutex);
  if (queue.receiver_gone) {
    return false;
  }
  queue.items.push_back(std::move(command));
  queue.notify(held);
  return true;
}

CommandReceiver::~CommandReceiver() {
  if (!state_) {
    return;  // moved from
  }
  // Declared before the lock, so the dropped commands are destroyed after the mutex is released.
  std::deque<SyncSocketCommand> dropped;
  std::lock_guard<std::mutex> held(state_->mutex);
  state_->receiver_gone = true;
  state_->wake = nullptr;
  dropped.swap(state_->items);
}

void CommandReceiver::set_wake(std::function<void()> wake) {
  // Commands queued earlier do not trigger the new hook; the receiver has to check ready() itself
  // after installing it.
  std::lock_guard<std::mutex> held(state_->mutex);
  state_->wake = std::move(wake);
}

bool CommandReceiver::ready() const {
  std::lock_guard<std::mutex> held(state_->mutex);
  return !state_->items.empty() || state_->senders_gone;
}

std::optional<SyncSocketCommand> CommandReceiver::take() {
  std::lock_guard<std::mutex> held(state_->mutex);
  // Nothing is returned for an open but empty queue too; only after ready() was true does it mean
  // the end. With two items left and no senders, two calls give items and the third gives nothing.
  if (state_->items.empty()) {
    return std::nullopt;
  }
  auto command = std::move(state_->items.front());
  state_->items.pop_front();
  return command;
}

QueueEnds make_command_queue() {
  auto state = std::make_shared<detail::QueueState>();
  // The receiver gets the bare state, not the SenderLife; holding that would keep the queue from
  // ever ending.
  return QueueEnds{CommandSender(std::make_shared<detail::SenderLife>(state)),
                   CommandReceiver(state)};
}

}  // namespace quelt::sync_socket
