#pragma once
// One admitted call while its command runs: it owns the request, reads the parameters in the
// order the command declares them, and sends the call's one reply.
//
// Parameter reads are sticky: after the first failure every later read answers a placeholder
// without looking at the request, and parameters_ok() replies that first failure. So a command
// reads its parameters one after another, asks parameters_ok() once, and only then calls its
// body.
//
// Threads: a synchronous command uses its Call on the main thread; a task command's Call is
// shared by its task and the runtime's report of an abnormal end. The request's reply channel
// sends only the first reply, whichever thread sends it.
//
// The arguments can hold secrets (passphrases, tokens, keys): when the Call ends, every string
// and number of its JSON arguments, or its raw byte body, is wiped.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/command_request.hpp"
#include "util/result.hpp"

namespace quelt::commands {

class Call {
 public:
  explicit Call(shell::CommandRequest request) : request_(std::move(request)) {}
  ~Call();
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  std::string_view command() const { return request_.name; }
  const shell::CommandRequest& request() const { return request_; }

  // Reads one declared parameter (command_row.hpp: param::...); a placeholder after a failure.
  template <class Param>
  typename Param::Value param(const Param& declared) {
    using Value = typename Param::Value;
    if (failure_) {
      return Value{};
    }
    auto value = declared.read(request_);
    if (!value) {
      failure_ = std::move(value.error().text);
      return Value{};
    }
    return std::move(*value);
  }

  // True when every parameter read so far succeeded; otherwise replies the first failure and
  // answers false.
  bool parameters_ok();

  // Success: the JSON text of the value; failure: the text as a JSON string.
  void reply(Result<std::string> json_text);
  // Success: the raw bytes as a binary body; failure: the text as a JSON string.
  void reply_bytes(Result<std::vector<std::uint8_t>> bytes);
  void fail(std::string_view text);
  // "<command> is not available in this build".
  void fail_not_available();
  bool replied() const { return !request_.reply.open(); }

 private:
  void send(shell::CommandReply reply);

  shell::CommandRequest request_;
  std::optional<std::string> failure_;
};

}  // namespace quelt::commands
