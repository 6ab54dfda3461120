#pragma once
// What one page may have waiting on an ordered queue at once. The device commands wait there
// for the credential store, which may hold a call for as long as a prompt is up: without a
// bound, a page that keeps calling would pile up its calls, arguments and all, for as long as
// the store holds the first one. A call beyond the bound is answered at once with a failure
// (text::queue_full) instead of being queued.
//
// A page's share counts its calls that wait or run, and the bytes of their arguments (the
// arguments' text and a small cost per JSON value). Each page has its own share, so one page
// cannot fill the queue for another.
//
// Threads: admit() on any thread; a hold may be released on any thread (the queue's, when the
// call has run or was dropped). The budget's state lives as long as its last hold.

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "shell/command_request.hpp"

namespace quelt::commands {

// The most calls one page may have waiting or running on an ordered queue: room for a page
// that sets the tokens of a few hundred accounts at once.
inline constexpr std::size_t kQueuedCallsPerPage = 1024;
// The most argument bytes those calls may hold together: far above what the device commands
// take (a value of at most 8 KiB each), far below what a page could send.
inline constexpr std::size_t kQueuedBytesPerPage = std::size_t{8} * 1024 * 1024;

// What a call's arguments hold, as the budget counts it: every string's bytes (member names
// included) and 16 bytes per JSON value; raw bytes by their length.
std::size_t argument_cost(const shell::CommandArgs& args);

// The page a call comes from, as the budget tells pages apart: its window and web view.
std::string page_of(const shell::CallingWebView& caller);

struct QueueLimits {
  std::size_t calls = kQueuedCallsPerPage;
  std::size_t bytes = kQueuedBytesPerPage;
};

class QueueBudget {
 public:
  struct Ticket;
  // A call's place in its page's share; given back when the last copy goes.
  using Hold = std::shared_ptr<const Ticket>;

  explicit QueueBudget(QueueLimits limits = {});

  // A hold on one call and `bytes` of `page`'s share, or none when that would go beyond it.
  Hold admit(const std::string& page, std::size_t bytes);

 private:
  struct Share {
    std::size_t calls = 0;
    std::size_t bytes = 0;
  };
  struct State {
    std::mutex mutex;
    QueueLimits limits;
    std::unordered_map<std::string, Share> shares;
  };

  std::shared_ptr<State> state_;
};

}  // namespace quelt::commands
