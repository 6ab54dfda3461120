/*
 * Turns a command's outcome into its reply and wipes the arguments when the call ends. Successes
 * and failures all pass through send(), and failed results take the fail() path so that error text
 * is encoded in one place.
 */
#include "commands/call.hpp"

#include "commands/command_texts.hpp"
#include "util/json_write.hpp"
#include "util/secret_bytes.hpp"
#include "util/utf8.hpp"
#include "util/wipe.hpp"

namespace quelt::commands {

Call::~Call() {
  // The arguments are either JSON or raw bytes, and each form needs its own wipe. `arg_notes` is
  // wiped in both cases.
  if (auto* json = std::get_if<nlohmann::json>(&request_.args)) {
    wipe_json(*json);
  } else if (auto* bytes = std::get_if<std::vector<std::uint8_t>>(&request_.args)) {
    wipe_and_clear(*bytes);
  }
  request_.arg_notes.wipe();
}

bool Call::parameters_ok() {
  if (!failure_) {
    return true;
  }
  fail(*failure_);
  return false;
}

void Call::reply(Result<std::string> json_text) {
  if (!json_text) {
    fail(json_text.error().text);
    return;
  }
  send(shell::CommandReply{.ok = true, .body = std::move(*json_text), .raw_bytes = false});
}

void Call::reply_bytes(Result<std::vector<std::uint8_t>> bytes) {
  if (!bytes) {
    fail(bytes.error().text);
    return;
  }
  // The string serves as a byte container here; `raw_bytes` marks that it isn't JSON text.
  send(shell::CommandReply{
      .ok = true, .body = std::string(bytes->begin(), bytes->end()), .raw_bytes = true});
}

void Call::fail(std::string_view text) {
  // OS texts are not guaranteed to be UTF-8; the reply must stay valid JSON.
  const std::string body =
      utf8::is_valid(text) ? json::string(text) : json::string(utf8::decode_lossy(text));
  send(shell::CommandReply{.ok = false, .body = body, .raw_bytes = false});
}

void Call::fail_not_available() { fail(text::not_available(command())); }

void Call::send(shell::CommandReply reply) { request_.reply.send(std::move(reply)); }

}  // namespace quelt::commands
