#pragma once
// One call of the page to a native command, as the shell hands it to the command handler.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "context/command_grant.hpp"
#include "platform/window.hpp"
#include "util/json_read.hpp"

namespace quelt::shell {

class App;

// The answer to one call. `body` is JSON text, or the raw bytes of a binary reply.
struct CommandReply {
  bool ok = true;
  std::string body;
  bool raw_bytes = false;
};

// A one-shot channel back to the page's waiting call: the one guard that a call is answered at
// most once. The shell supplies `deliver`, which may be called from any thread; it marshals the
// reply to wherever the page lives. Channels made by share() answer the same call: whichever
// sends first is delivered, every later send (from any of them, on any thread) is ignored.
class ReplyChannel {
 public:
  ReplyChannel() = default;
  explicit ReplyChannel(std::function<void(CommandReply)> deliver)
      : once_(std::make_shared<Once>(std::move(deliver))) {}
  ReplyChannel(const ReplyChannel&) = delete;
  ReplyChannel& operator=(const ReplyChannel&) = delete;
  ReplyChannel(ReplyChannel&&) noexcept = default;
  ReplyChannel& operator=(ReplyChannel&&) noexcept = default;
  ~ReplyChannel() = default;

  // Sends the reply; every call after the first is ignored.
  void send(CommandReply reply) const {
    if (once_ && !once_->sent.exchange(true)) {
      auto deliver = std::move(once_->deliver);
      once_->deliver = nullptr;
      if (deliver) {
        deliver(std::move(reply));
      }
    }
  }
  bool open() const { return once_ && !once_->sent.load(); }
  // Another end of the same call.
  ReplyChannel share() const {
    ReplyChannel other;
    other.once_ = once_;
    return other;
  }

 private:
  struct Once {
    explicit Once(std::function<void(CommandReply)> deliver_to) : deliver(std::move(deliver_to)) {}
    std::atomic<bool> sent{false};
    std::function<void(CommandReply)> deliver;
  };
  std::shared_ptr<Once> once_;
};

// The web view a call came from. Everything here is taken from the native side.
struct CallingWebView {
  std::shared_ptr<platform::Window> window;
  std::string window_label;
  std::string webview_label;
  std::string page_url;
  // Whether the web view is the whole content of its window.
  bool is_webview_window = true;
};

using CommandArgs = std::variant<nlohmann::json, std::vector<std::uint8_t>>;

struct CommandRequest {
  std::string name;
  CommandArgs args = nlohmann::json::object();
  // What the argument text said that `args` cannot show (integers too wide for 64 bits, member
  // names given twice); empty when the arguments were not read from text.
  json::SourceNotes arg_notes;
  CallingWebView caller;
  std::shared_ptr<App> app;
  ReplyChannel reply;
  // Grants the access check found; none for the program's own commands.
  std::optional<std::vector<context::CommandGrant>> access;
};

// Answers true when the name is one of the program's commands (which then replies), false
// otherwise without replying.
using CommandHandler = std::function<bool(CommandRequest&& request)>;

}  // namespace quelt::shell
