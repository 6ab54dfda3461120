// A page's burst of device commands while the credential store holds one call (a prompt that
// nobody answers): 30,000 calls through the command table onto the store's ordered queue,
// 10,000 of them with a 64 KiB value. Prints how long the main thread spent dispatching the
// burst, how much this process's resident memory grew (VmRSS, MiB), how many calls were
// answered at once, and, once the held call ends, how long a device call made after the burst
// waits for its answer.
//
//   build/bench/store_queue_bench [calls] [large calls]
//
// The rows other than the device call are bodies left out of the build: only the queue and
// the table's way onto it are measured. Not part of CI.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "commands/command_table.hpp"
#include "platform/memory/memory_platform.hpp"
#include "runtime/ordered_queue.hpp"

namespace {

using namespace quelt;
using Clock = std::chrono::steady_clock;

double resident_mib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) {
      return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    }
  }
  return -1;
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::vector<commands::CommandRow> rows(std::shared_ptr<runtime::OrderedQueue> queue) {
  using namespace commands;
  std::vector<CommandRow> all;
  for (const auto& command : kCommands) {
    if (command.name == "device_auth_store_set") {
      all.push_back(in_order_on(
          queue, handler(command.name,
                         params(param::window(), param::text("slot"), param::secret_text("value")),
                         [](const WindowHandle&, const std::string&, const SecretString&) {
                           return Status{};
                         })));
    } else if (command.kind == CommandKind::kTask) {
      all.push_back(task(command.name, params(), not_built));
    } else if (command.kind == CommandKind::kInline) {
      all.push_back(inline_command(command.name, params(), not_built));
    } else {
      all.push_back(handler(command.name, params(), not_built));
    }
  }
  return all;
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::atoi(argv[1]) : 30000;
  const int large = argc > 2 ? std::atoi(argv[2]) : 10000;
  auto queue = std::make_shared<runtime::OrderedQueue>();
  runtime::Runtime runtime;
  commands::CommandTable table(runtime, rows(queue));
  auto window = std::make_shared<platform::memory::MemoryWindow>("main");

  std::atomic<int> answered{0};
  const auto call = [&](std::size_t size, std::promise<void>* done,
                        const std::string& page = "main") {
    shell::CommandRequest request;
    request.name = "device_auth_store_set";
    request.args = nlohmann::json{{"slot", "csrf"}, {"value", std::string(size, 'v')}};
    request.caller.window = window;
    request.caller.window_label = page;
    request.caller.webview_label = page;
    request.reply = shell::ReplyChannel([&, done](shell::CommandReply reply) {
      ++answered;
      (void)reply;
      if (done != nullptr) done->set_value();
    });
    table.dispatch_command(std::move(request));
  };

  std::promise<void> release;
  auto released = release.get_future().share();
  queue->post([released] { released.wait(); });

  const double before = resident_mib();
  const auto start = Clock::now();
  for (int i = 0; i < calls; ++i) {
    call(i < large ? 65536 : 16, nullptr);
  }
  const double dispatch_ms = ms_since(start);
  const double grown = resident_mib() - before;
  const int at_once = answered.load();
  // One more call of the same page, and one of another page.
  std::promise<void> same_page;
  call(16, &same_page);
  const bool same_page_at_once = answered.load() > at_once;
  std::promise<void> other_page;
  call(16, &other_page, "second");

  const auto freed = Clock::now();
  release.set_value();
  same_page.get_future().wait();
  other_page.get_future().wait();
  const double wait_ms = ms_since(freed);
  std::printf("calls %d (%d of 64 KiB)\n", calls, large);
  std::printf("dispatch of the burst: %.1f ms\n", dispatch_ms);
  std::printf("resident memory grown by the waiting burst: %.1f MiB\n", grown);
  std::printf("answered at once (refused): %d\n", at_once);
  std::printf("a later call of the same page: %s\n",
              same_page_at_once ? "answered at once" : "queued behind the burst");
  std::printf("a later call of another page answered %.1f ms after the held call ended\n", wait_ms);
  queue->shutdown();
  runtime.shutdown();
  return 0;
}
