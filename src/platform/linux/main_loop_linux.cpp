// The GTK main loop as the program's event loop: running it, ending it, and posting work to it
// from any thread.

#include <gtk/gtk.h>

#include <cstdio>
#include <memory>

#include "platform/linux/shell_host_linux.hpp"

namespace quelt::platform::linux_adapter {
namespace {

struct PostedTask {
  std::function<void()> task;
};

gboolean run_posted(gpointer data) noexcept {
  try {
    static_cast<PostedTask*>(data)->task();
  } catch (...) {
    std::fputs("quelt-mail: a task on the main thread failed\n", stderr);
  }
  return G_SOURCE_REMOVE;
}

// The source's destroy-notify: the task is released on the main thread, after it ran.
void free_posted(gpointer data) noexcept { delete static_cast<PostedTask*>(data); }

}  // namespace

int GtkShellHost::run(std::function<void()> on_ready) {
  if (loop_ended_) {
    return exit_code_;
  }
  post(std::move(on_ready));
  loop_running_ = true;
  gtk_main();
  loop_running_ = false;
  return exit_code_;
}

void GtkShellHost::exit(int code) {
  bool expected = false;
  if (!loop_ended_.compare_exchange_strong(expected, true)) {
    return;  // the first exit code wins
  }
  exit_code_ = code;
  post([] {
    if (gtk_main_level() > 0) gtk_main_quit();
  });
}

void GtkShellHost::post(std::function<void()> task) {
  auto posted = std::make_unique<PostedTask>(PostedTask{std::move(task)});
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, posted.release(), free_posted);
}

}  // namespace quelt::platform::linux_adapter
