#pragma once
// One row of the command table: a command's name, its kind, the parameters it declares, an
// optional guard and its body. A feature exports the rows of the commands it owns
// (`<feature>::command_rows(...)`); the composition root concatenates them into a CommandTable.
//
//   handler("set_interface_zoom", params(param::window(), param::number("zoom")),
//           [&data](WindowHandle window, double zoom) { return apply_zoom(*window, zoom, data); })
//
// How a row runs a call, in this order; the first failure is the reply and ends the call:
//   1. the parameters are read one after another in declared order with the readers of
//      params.hpp (the calling window, a managed state, or an argument by key and type);
//   2. the guard, when the row has one, looks at the calling window (the row must declare it);
//   3. the body receives the decoded values in declared order: arguments and the window by
//      value (moved), managed states by reference;
//   4. its outcome is written by its type (replies.hpp: reply_json) and sent once.
// A body is a plain function or a lambda holding the ports it uses. It answers T, Result<T> or
// Status; task bodies answer runtime::Task<Result<T>> and take the runtime first. `not_built`
// in place of a body answers "<command> is not available in this build" after step 2.
//
// Threads: handler and inline rows run on the main thread; task rows on a worker thread of the
// runtime, where a window handle may only be asked for its label. A synchronous row marked
// `in_order_on(queue, ...)` (the commands that use the credential store, which may wait for a
// prompt) keeps its kind, parameters and texts, but runs whole on that ordered queue, after
// every call posted to it before; its calling window is then a snapshot of the window's label
// and page address taken when the call arrived (caller_snapshot.hpp). A handler row marked
// `on_blocking_pool` (bounded but long work: key derivation, encryption of large inputs) keeps
// its kind, parameters and texts, but is decoded and run on the runtime's blocking pool, so
// that the window keeps painting; such a row must not declare the window or a managed state. Bodies
// must be copyable; what they capture must outlive the table (the composition root owns both).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "commands/call.hpp"
#include "commands/command_names.hpp"
#include "commands/command_texts.hpp"
#include "commands/params.hpp"
#include "commands/replies.hpp"
#include "platform/window.hpp"
#include "runtime/ordered_queue.hpp"
#include "runtime/runtime.hpp"
#include "util/result.hpp"

namespace quelt::commands {

using WindowHandle = std::shared_ptr<platform::Window>;

// Checks the calling window after the parameters decoded; a failure is the command's reply.
using Guard = std::function<Status(platform::Window& caller)>;

using SyncRunner = std::function<void(Call& call)>;
using TaskRunner =
    std::function<runtime::Task<void>(runtime::Runtime& runtime, std::shared_ptr<Call> call)>;

struct CommandRow {
  std::string_view name;
  CommandKind kind = CommandKind::kHandler;
  std::variant<SyncRunner, TaskRunner> run;
  // A synchronous row whose call runs on the blocking pool instead of the main thread.
  bool blocking = false;
  // A synchronous row whose call runs on this ordered queue instead of the main thread.
  std::shared_ptr<runtime::OrderedQueue> queue = nullptr;
};

// The body of a command whose feature is not in this build.
struct NotBuilt {};
inline constexpr NotBuilt not_built{};

// The declared parameters. Each reads one value from the request (params.hpp).
namespace param {

#define QUELT_ARGUMENT_PARAM(Name, factory, ValueType, reader)       \
  struct Name {                                                      \
    using Value = ValueType;                                         \
    std::string_view key;                                            \
    Result<Value> read(const shell::CommandRequest& request) const { \
      return reader(request, key);                                   \
    }                                                                \
  };                                                                 \
  constexpr Name factory(std::string_view key) { return Name{key}; }

QUELT_ARGUMENT_PARAM(Boolean, boolean, bool, read_bool)
QUELT_ARGUMENT_PARAM(Text, text, std::string, read_string)
QUELT_ARGUMENT_PARAM(SecretText, secret_text, SecretString, read_secret_string)
QUELT_ARGUMENT_PARAM(OptionalText, optional_text, std::optional<std::string>, read_optional_string)
QUELT_ARGUMENT_PARAM(Number, number, double, read_number)
QUELT_ARGUMENT_PARAM(U32, u32, std::uint32_t, read_u32)
QUELT_ARGUMENT_PARAM(U64, u64, std::uint64_t, read_u64)
QUELT_ARGUMENT_PARAM(OptionalU8, optional_u8, std::optional<std::uint8_t>, read_optional_u8)
QUELT_ARGUMENT_PARAM(Bytes, bytes, SecretBytes, read_bytes)
QUELT_ARGUMENT_PARAM(OptionalBytes, optional_bytes, std::optional<SecretBytes>, read_optional_bytes)
QUELT_ARGUMENT_PARAM(OptionalTextMap, optional_text_map, std::optional<TextMap>,
                     read_optional_text_map)
QUELT_ARGUMENT_PARAM(Labels, tray_labels, TrayLabels, read_tray_labels)

#undef QUELT_ARGUMENT_PARAM

struct Window {
  using Value = WindowHandle;
  Result<Value> read(const shell::CommandRequest& request) const { return read_window(request); }
};
constexpr Window window() { return {}; }

// The running application; always there. For bodies that need more of it than one state.
struct App {
  using Value = shell::App*;
  Result<Value> read(const shell::CommandRequest& request) const {
    if (!request.app) {
      return fail(text::state_not_managed(request.name, "app"), ErrorKind::kInternal);
    }
    return request.app.get();
  }
};
constexpr App app() { return {}; }

// The application handle itself, for bodies that start work outliving their call (a
// connection task keeps the application alive while it runs).
struct AppHandle {
  using Value = std::shared_ptr<shell::App>;
  Result<Value> read(const shell::CommandRequest& request) const {
    if (!request.app) {
      return fail(text::state_not_managed(request.name, "app"), ErrorKind::kInternal);
    }
    return request.app;
  }
};
constexpr AppHandle app_handle() { return {}; }

// A managed state borrowed from the application's registry; `name` is how failure texts call
// the parameter.
template <class T>
struct State {
  using Value = T*;
  std::string_view name = kStateParam;
  Result<Value> read(const shell::CommandRequest& request) const {
    return read_state<T>(request, name);
  }
};
template <class T>
constexpr State<T> state(std::string_view name = kStateParam) {
  return State<T>{name};
}

}  // namespace param

template <class... Params>
constexpr std::tuple<Params...> params(Params... declared) {
  return std::tuple<Params...>(declared...);
}

namespace detail {

template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<std::expected<T, Error>> : std::true_type {};

// Reads every parameter in declared order; after the first failure the rest read nothing.
template <class... Params>
std::tuple<typename Params::Value...> decode(Call& call, const std::tuple<Params...>& declared) {
  return std::apply(
      [&call](const auto&... each) {
        // Braced initialisation evaluates left to right.
        return std::tuple<typename Params::Value...>{call.param(each)...};
      },
      declared);
}

template <class V>
decltype(auto) hand_over(V& value) {
  if constexpr (std::is_pointer_v<V>) {
    return *value;  // a managed state, borrowed
  } else {
    return std::move(value);
  }
}

inline bool guard_passes(Call& call, const Guard& guard) {
  if (!guard) {
    return true;
  }
  const auto& caller = call.request().caller.window;
  if (!caller) {
    call.fail(text::not_a_webview_window(call.command()));
    return false;
  }
  if (auto checked = guard(*caller); !checked) {
    call.fail(checked.error().text);
    return false;
  }
  return true;
}

// Sends a body's outcome: the success value written by its type, or the failure text.
template <class R>
void answer(Call& call, R outcome) {
  if constexpr (IsResult<R>::value) {
    if (!outcome) {
      call.fail(outcome.error().text);
    } else if constexpr (std::is_void_v<typename R::value_type>) {
      call.reply(write_null());
    } else if constexpr (std::is_same_v<typename R::value_type, RawBytes>) {
      call.reply_bytes(std::move(outcome->bytes));
    } else {
      call.reply(reply_json(*outcome));
    }
  } else {
    call.reply(reply_json(outcome));
  }
}

template <class Body, class... Params>
SyncRunner sync_runner(std::tuple<Params...> declared, Body body, Guard guard) {
  return [declared = std::move(declared), body = std::move(body),
          guard = std::move(guard)](Call& call) {
    auto values = decode(call, declared);
    if (!call.parameters_ok() || !guard_passes(call, guard)) {
      return;
    }
    if constexpr (std::is_same_v<Body, NotBuilt>) {
      static_cast<void>(body);  // a row of a feature left out of this build has no body to call
      call.fail_not_available();
    } else {
      using R = decltype(std::apply([&](auto&... v) { return body(hand_over(v)...); }, values));
      if constexpr (std::is_void_v<R>) {
        std::apply([&](auto&... v) { body(hand_over(v)...); }, values);
        call.reply(write_null());
      } else {
        answer(call, std::apply([&](auto&... v) { return body(hand_over(v)...); }, values));
      }
    }
  };
}

// A coroutine of its own (not a lambda), so that the body, the declarations and the guard live
// in its frame until the body's task has ended.
template <class Body, class... Params>
runtime::Task<void> run_task_row(Body body, std::tuple<Params...> declared, Guard guard,
                                 runtime::Runtime& runtime, std::shared_ptr<Call> call) {
  auto values = decode(*call, declared);
  if (!call->parameters_ok() || !guard_passes(*call, guard)) {
    co_return;
  }
  if constexpr (std::is_same_v<Body, NotBuilt>) {
    call->fail_not_available();
  } else {
    // Started outside the co_await expression: see runtime.hpp on g++ 12.
    auto started = std::apply([&](auto&... v) { return body(runtime, hand_over(v)...); }, values);
    auto outcome = co_await std::move(started);
    answer(*call, std::move(outcome));
  }
}

template <class Body, class... Params>
CommandRow sync_row(CommandKind kind, std::string_view name, std::tuple<Params...> declared,
                    Body body, Guard guard) {
  return CommandRow{name, kind,
                    sync_runner(std::move(declared), std::move(body), std::move(guard))};
}

}  // namespace detail

// A command answered by a wrapper of its own, on the main thread.
template <class Body, class... Params>
CommandRow handler(std::string_view name, std::tuple<Params...> declared, Body body,
                   Guard guard = {}) {
  return detail::sync_row(CommandKind::kHandler, name, std::move(declared), std::move(body),
                          std::move(guard));
}

// A command answered inside the dispatcher, on the main thread.
template <class Body, class... Params>
CommandRow inline_command(std::string_view name, std::tuple<Params...> declared, Body body,
                          Guard guard = {}) {
  return detail::sync_row(CommandKind::kInline, name, std::move(declared), std::move(body),
                          std::move(guard));
}

// The same handler row, run on the runtime's blocking pool (see the note on threads above).
inline CommandRow on_blocking_pool(CommandRow row) {
  row.blocking = true;
  return row;
}

// The same synchronous row, run on `queue` in the order of the calls (see the note on threads
// above).
inline CommandRow in_order_on(std::shared_ptr<runtime::OrderedQueue> queue, CommandRow row) {
  row.queue = std::move(queue);
  return row;
}

// A command that runs as a task of the runtime and replies when it ends.
template <class Body, class... Params>
CommandRow task(std::string_view name, std::tuple<Params...> declared, Body body,
                Guard guard = {}) {
  TaskRunner run = [body = std::move(body), declared = std::move(declared),
                    guard = std::move(guard)](runtime::Runtime& runtime,
                                              std::shared_ptr<Call> call) {
    return detail::run_task_row(body, declared, guard, runtime, std::move(call));
  };
  return CommandRow{name, CommandKind::kTask, std::move(run)};
}

}  // namespace quelt::commands
