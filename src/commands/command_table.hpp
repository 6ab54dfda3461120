#pragma once
// The program's command handler: matches a call's name against the 57 commands and runs the
// command's row by its kind.
//
// Built once by the composition root from the rows the features export. The rows must be
// exactly the fixed table of command_names.hpp: every name once, each with its kind; anything
// else stops the program at start-up with a message naming the fault (check_command_rows says
// the same without stopping).
//
// Ownership and lifetime: the composition root owns the CommandTable and the Runtime it runs
// task commands on; both must outlive every task (shut the runtime down first), and the table
// must outlive the application's use of forward_command_request().
//
// Threads: dispatch_command is called by the shell on the main thread, one call at a time.
// Handler and inline commands run there to their end, reply included, before it returns; task
// commands are moved into a new task of the runtime and reply from a worker thread when they
// end, in the order in which they end. Rows marked on_blocking_pool read their parameters, run
// and reply on a thread of the blocking pool, with the same texts. Rows marked in_order_on run
// on their queue; a call that would take its page beyond its share of the queues
// (queue_budget.hpp) is answered at once with text::queue_full instead. The dispatcher takes no
// lock and logs nothing.

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "commands/command_names.hpp"
#include "commands/command_row.hpp"
#include "commands/queue_budget.hpp"
#include "runtime/runtime.hpp"
#include "shell/command_request.hpp"

namespace quelt::commands {

// The fault of a set of rows, or none when they are exactly the 57 commands with their kinds.
std::optional<std::string> check_command_rows(const std::vector<CommandRow>& rows);

class CommandTable {
 public:
  CommandTable(runtime::Runtime& runtime, std::vector<CommandRow> rows);
  CommandTable(const CommandTable&) = delete;
  CommandTable& operator=(const CommandTable&) = delete;

  // True: the name is one of the 57 commands and the request now belongs to that command,
  // which replies exactly once (a fault thrown by a body is replied as a failure too). False:
  // the name is unknown; the request is left untouched, unanswered, so that the shell can
  // answer "Command {name} not found" through it. Never waits for a task.
  bool dispatch_command(shell::CommandRequest&& request);

  // The handler to install on the application builder: passes each request unchanged to
  // dispatch_command and answers its flag.
  shell::CommandHandler forward_command_request();

 private:
  runtime::Runtime& runtime_;
  // What each page may have waiting on the ordered queues of the rows.
  QueueBudget queue_budget_;
  // In the order of kCommands.
  std::array<CommandRow, kCommandCount> rows_;
};

}  // namespace quelt::commands
