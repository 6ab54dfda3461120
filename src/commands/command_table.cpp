#include "commands/command_table.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <variant>

#include "commands/caller_snapshot.hpp"
#include "commands/command_texts.hpp"

namespace quelt::commands {
namespace {

std::string_view kind_name(CommandKind kind) {
  switch (kind) {
    case CommandKind::kHandler:
      return "handler";
    case CommandKind::kInline:
      return "inline";
    case CommandKind::kTask:
      return "task";
  }
  return "?";
}

runtime::Task<void> run_task(TaskRunner runner, runtime::Runtime& runtime,
                             std::shared_ptr<Call> call) {
  co_await runner(runtime, std::move(call));
}

// Runs a synchronous row to its end; a body that throws is answered too.
void run_sync(const SyncRunner& runner, Call& call) {
  try {
    runner(call);
  } catch (const std::exception& error) {
    const std::string message = error.what();
    call.fail(text::command_panicked(call.command(), &message));
  } catch (...) {
    call.fail(text::command_panicked(call.command(), nullptr));
  }
}

// A synchronous row on the blocking pool, inside a task so that a job dropped at shutdown
// still answers ("task N was cancelled").
runtime::Task<void> run_on_blocking_pool(SyncRunner runner, runtime::Runtime& runtime,
                                         std::shared_ptr<Call> call) {
  auto work = [runner = std::move(runner), call] { run_sync(runner, *call); };
  auto done = co_await runtime.run_blocking(std::move(work));
  if (!done) {
    call->fail(done.error().text);
  }
}

}  // namespace

std::optional<std::string> check_command_rows(const std::vector<CommandRow>& rows) {
  std::array<bool, kCommandCount> seen{};
  for (const auto& row : rows) {
    const auto id = find_command(row.name);
    if (!id) {
      return "no command is named \"" + std::string(row.name) + "\"";
    }
    const auto& expected = command_info(*id);
    const auto index = static_cast<std::size_t>(*id);
    if (seen[index]) {
      return "two rows for " + std::string(row.name);
    }
    seen[index] = true;
    const std::string is_a =
        std::string(row.name) + " is a " + std::string(kind_name(expected.kind)) + " command";
    if (row.kind != expected.kind) {
      return is_a + ", its row says " + std::string(kind_name(row.kind));
    }
    const bool runs_as_task = std::holds_alternative<TaskRunner>(row.run);
    if (runs_as_task != (expected.kind == CommandKind::kTask)) {
      return is_a + ", its row does not run as one";
    }
    const bool empty =
        runs_as_task ? !std::get<TaskRunner>(row.run) : !std::get<SyncRunner>(row.run);
    if (empty) {
      return std::string(row.name) + " has no body";
    }
    if (row.blocking && runs_as_task) {
      return std::string(row.name) + " runs as a task, it cannot be marked for the blocking pool";
    }
    if (row.queue && (runs_as_task || row.blocking)) {
      return std::string(row.name) + " cannot run on an ordered queue";
    }
  }
  for (const auto& command : kCommands) {
    if (!seen[static_cast<std::size_t>(command.id)]) {
      return "no row for " + std::string(command.name);
    }
  }
  return std::nullopt;
}

CommandTable::CommandTable(runtime::Runtime& runtime, std::vector<CommandRow> rows)
    : runtime_(runtime) {
  if (auto fault = check_command_rows(rows)) {
    // A broken build: the page would meet commands that silently do the wrong thing.
    std::fprintf(stderr, "quelt-mail: the command table is wrong: %s\n", fault->c_str());
    std::abort();
  }
  for (auto& row : rows) {
    rows_[static_cast<std::size_t>(*find_command(row.name))] = std::move(row);
  }
}

bool CommandTable::dispatch_command(shell::CommandRequest&& request) {
  const auto id = find_command(request.name);
  if (!id) {
    return false;
  }
  const CommandRow& row = rows_[static_cast<std::size_t>(*id)];
  if (const auto* runner = std::get_if<TaskRunner>(&row.run)) {
    // The task and the runtime's report of an abnormal end share the call, so a task that
    // throws or is dropped at shutdown still answers the page.
    auto call = std::make_shared<Call>(std::move(request));
    runtime_.spawn(run_task(*runner, runtime_, call),
                   [call](std::string failure) { call->fail(failure); });
    return true;
  }
  const auto& runner = std::get<SyncRunner>(row.run);
  if (row.blocking) {
    auto call = std::make_shared<Call>(std::move(request));
    runtime_.spawn(run_on_blocking_pool(runner, runtime_, call),
                   [call](std::string failure) { call->fail(failure); });
    return true;
  }
  if (row.queue) {
    // A page may not pile up calls (and their arguments) behind one that waits long.
    auto hold = queue_budget_.admit(page_of(request.caller), argument_cost(request.args));
    if (!hold) {
      Call call(std::move(request));
      call.fail(text::queue_full(call.command()));
      return true;
    }
    // The window may only be asked on this thread: the queued call sees what it showed now.
    request.caller.window = snapshot_caller(request.caller);
    auto call = std::make_shared<Call>(std::move(request));
    // The hold goes with the job: when it has run, or when the queue drops it.
    row.queue->post([runner, call, hold = std::move(hold)] { run_sync(runner, *call); },
                    [call] { call->fail(text::call_dropped_at_exit(call->command())); });
    return true;
  }
  Call call(std::move(request));
  run_sync(runner, call);
  return true;
}

shell::CommandHandler CommandTable::forward_command_request() {
  return [this](shell::CommandRequest&& request) { return dispatch_command(std::move(request)); };
}

}  // namespace quelt::commands
