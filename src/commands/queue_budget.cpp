/*
 * Counts, page by page, the calls and argument bytes held on an ordered queue, and refuses a call
 * that would push its page past a limit. argument_cost gives the bytes and page_of the key for
 * admit, which books both under the mutex and hands back a Ticket. The Ticket's destructor takes
 * the same amounts off again. Budget and tickets share one State through shared_ptr, so a ticket
 * may be released after the QueueBudget is gone.
 */
#include "commands/queue_budget.hpp"

#include <utility>
#include <vector>

namespace quelt::commands {
namespace {

constexpr std::size_t kValueCost = 16;

// Walks the tree with its own stack instead of recursion, so deep nesting cannot exhaust the call
// stack. {"a":"xyz"} costs 16 for the object, 1 for the name, and 16 + 3 for the string: 36.
std::size_t json_cost(const nlohmann::json& root) {
  std::size_t cost = 0;
  std::vector<const nlohmann::json*> pending{&root};
  while (!pending.empty()) {
    const nlohmann::json* value = pending.back();
    pending.pop_back();
    cost += kValueCost;
    if (value->is_string()) {
      cost += value->get_ref<const std::string&>().size();
    } else if (value->is_object()) {
      for (const auto& [name, member] : value->items()) {
        cost += name.size();
        pending.push_back(&member);
      }
    } else if (value->is_array()) {
      for (const auto& element : *value) {
        pending.push_back(&element);
      }
    } else if (value->is_binary()) {
      cost += value->get_binary().size();
    }
  }
  return cost;
}

}  // namespace

std::size_t argument_cost(const shell::CommandArgs& args) {
  if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&args)) {
    return bytes->size();
  }
  return json_cost(std::get<nlohmann::json>(args));
}

std::string page_of(const shell::CallingWebView& caller) {
  // The separator keeps pairs apart that would otherwise join alike, such as "a" with "bc" and
  // "ab" with "c".
  return caller.window_label + '\n' + caller.webview_label;
}

QueueBudget::QueueBudget(QueueLimits limits) : state_(std::make_shared<State>()) {
  state_->limits = limits;
}

// A call's place in its page's share: given back when the last copy of the hold goes (the call
// ran, or the queue dropped it).
struct QueueBudget::Ticket {
  Ticket(std::shared_ptr<State> state, std::string page, std::size_t bytes)
      : state_(std::move(state)), page_(std::move(page)), bytes_(bytes) {}
  Ticket(const Ticket&) = delete;
  Ticket& operator=(const Ticket&) = delete;
  ~Ticket() {
    std::lock_guard<std::mutex> hold(state_->mutex);
    auto found = state_->shares.find(page_);
    if (found == state_->shares.end()) {
      return;
    }
    found->second.calls -= 1;
    found->second.bytes -= bytes_;
    if (found->second.calls == 0) {
      state_->shares.erase(found);
    }
  }

  std::shared_ptr<State> state_;
  std::string page_;
  std::size_t bytes_;
};

QueueBudget::Hold QueueBudget::admit(const std::string& page, std::size_t bytes) {
  {
    std::lock_guard<std::mutex> hold(state_->mutex);
    Share& share = state_->shares[page];
    const QueueLimits& limits = state_->limits;
    // `bytes` is compared with the limit first so that the subtraction cannot wrap below zero, and
    // subtracting avoids an overflowing sum. With a limit of 100 and a call of 30, a share already
    // at 70 still fits and 71 does not.
    if (share.calls >= limits.calls || bytes > limits.bytes || share.bytes > limits.bytes - bytes) {
      // The lookup above inserts an entry for a new page; a refused first call must not leave it
      // behind.
      if (share.calls == 0) {
        state_->shares.erase(page);
      }
      return nullptr;
    }
    ++share.calls;
    share.bytes += bytes;
  }
  return std::make_shared<const Ticket>(state_, page, bytes);
}

}  // namespace quelt::commands
