// A process that claims the single instance in a given runtime folder, or forwards its own
// arguments there. Prints "primary" or "handed-over"; as primary it serves forwarded launches
// (printing each as "forwarded <cwd>|<arg>|<arg>...") until its standard input closes.
//
// usage: single_instance_probe <folder> [args...]

#include <poll.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/linux/single_instance_linux.hpp"

namespace {

// Holds posted tasks until main runs them, so launches are printed on the main thread, between
// polls.
class QueueLoop final : public quelt::platform::EventLoop {
 public:
  void post(std::function<void()> task) override {
    std::lock_guard<std::mutex> hold(mutex_);
    tasks_.push_back(std::move(task));
  }
  bool on_main_thread() override { return true; }
  void run_pending() {
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard<std::mutex> hold(mutex_);
        if (tasks_.empty()) return;
        // Taken out under the lock and run without it, so a task may post another; that one still
        // runs in this same pass.
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  QueueLoop loop;
  quelt::platform::linux_adapter::UnixSingleInstance instance(loop, argv[1]);
  std::vector<std::string> args(argv + 1, argv + argc);
  args.front() = "probe";
  auto role = instance.claim_or_forward(args, "/probe/cwd",
                                        [](std::vector<std::string> forwarded, std::string cwd) {
                                          std::string line = "forwarded " + cwd;
                                          for (const auto& arg : forwarded) line += "|" + arg;
                                          std::printf("%s\n", line.c_str());
                                          // Into a pipe, standard output is buffered in blocks;
                                          // without the flush a waiting reader would not see the
                                          // line.
                                          std::fflush(stdout);
                                        });
  if (!role) {
    std::printf("error %s\n", role.error().text.c_str());
    return 1;
  }
  if (*role == quelt::platform::SingleInstance::Role::kHandedOver) {
    std::printf("handed-over\n");
    return 0;
  }
  std::printf("primary\n");
  std::fflush(stdout);
  for (;;) {
    pollfd in{STDIN_FILENO, POLLIN, 0};
    // A post does not wake poll, so the 20 ms limit bounds how long a queued launch waits.
    const int ready = ::poll(&in, 1, 20);
    // Runs before the input is checked, so launches already queued are still printed when the
    // input closes.
    loop.run_pending();
    // A closed pipe also makes poll return; the read then gives 0 and ends the loop. Any bytes
    // that do arrive are thrown away.
    if (ready > 0) {
      char buffer[64];
      if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) break;
    }
  }
  return 0;
}
