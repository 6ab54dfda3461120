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
// shared by its task and the runtime's report of an abnormal end, so replying is serialised
// and only the first reply is sent.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "main/commands/params.hpp"
#include "main/commands/tray_labels.hpp"
#include "platform/window.hpp"
#include "shell/app.hpp"
#include "shell/command_request.hpp"
#include "util/result.hpp"

namespace quelt::commands {

class Call {
 public:
  explicit Call(shell::CommandRequest request) : request_(std::move(request)) {}
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  std::string_view command() const { return request_.name; }
  const shell::CommandRequest& request() const { return request_; }
  // The application handle; the shell hands every call one.
  shell::App& app() const;
  const shell::AppHandle& app_handle() const;

  bool boolean(std::string_view key) {
    return read([&] { return read_bool(request_, key); });
  }
  std::string string(std::string_view key) {
    return read([&] { return read_string(request_, key); });
  }
  std::optional<std::string> optional_string(std::string_view key) {
    return read([&] { return read_optional_string(request_, key); });
  }
  double number(std::string_view key) {
    return read([&] { return read_number(request_, key); });
  }
  std::uint32_t u32(std::string_view key) {
    return read([&] { return read_u32(request_, key); });
  }
  std::uint64_t u64(std::string_view key) {
    return read([&] { return read_u64(request_, key); });
  }
  std::optional<std::uint8_t> optional_u8(std::string_view key) {
    return read([&] { return read_optional_u8(request_, key); });
  }
  SecretBytes bytes(std::string_view key) {
    return read([&] { return read_bytes(request_, key); });
  }
  std::optional<SecretBytes> optional_bytes(std::string_view key) {
    return read([&] { return read_optional_bytes(request_, key); });
  }
  std::optional<TextMap> optional_text_map(std::string_view key) {
    return read([&] { return read_optional_text_map(request_, key); });
  }
  TrayLabels tray_labels(std::string_view key) {
    return read([&] { return read_tray_labels(request_, key); });
  }
  std::shared_ptr<platform::Window> window() {
    return read([&] { return read_window(request_); });
  }
  template <class T>
  T* state(std::string_view param = kStateParam) {
    return read([&] { return read_state<T>(request_, param); });
  }

  // True when every parameter read so far succeeded; otherwise replies the first failure and
  // answers false.
  bool parameters_ok();

  // False, after replying "<command> is not available in this build", when the body is not
  // part of this build.
  template <class Signature>
  bool available(const std::function<Signature>& body) {
    if (body) {
      return true;
    }
    fail_not_available();
    return false;
  }

  // Success: the JSON text of the value; failure: the text as a JSON string.
  void reply(Result<std::string> json_text);
  // Success: the raw bytes as a binary body; failure: the text as a JSON string.
  void reply_bytes(Result<std::vector<std::uint8_t>> bytes);
  void fail(std::string_view text);
  bool replied() const;

 private:
  template <class Reader>
  auto read(Reader reader) -> typename std::invoke_result_t<Reader>::value_type {
    using T = typename std::invoke_result_t<Reader>::value_type;
    if (failure_) {
      return T{};
    }
    auto value = reader();
    if (!value) {
      failure_ = std::move(value.error().text);
      return T{};
    }
    return std::move(*value);
  }

  void fail_not_available();
  void send(shell::CommandReply reply);

  shell::CommandRequest request_;
  std::optional<std::string> failure_;
  mutable std::mutex reply_mutex_;
  bool replied_ = false;
};

}  // namespace quelt::commands
