/*
 * Stands in for the clock, process, threads, deep links, single instance, windows and shell host
 * with plain in-memory state that tests set and inspect. Window calls go through a common recorder
 * that can inject failures, and the host runs posted tasks from a queue. Only the clock and the
 * host's task queue and exit() take a mutex.
 */
#include "platform/memory/memory_platform.hpp"

#include <future>
#include <thread>

namespace quelt::platform::memory {

std::chrono::system_clock::time_point MemoryClock::wall_now() {
  std::lock_guard<std::mutex> hold(mutex_);
  return wall_;
}

std::chrono::steady_clock::time_point MemoryClock::steady_now() {
  std::lock_guard<std::mutex> hold(mutex_);
  return steady_;
}

// No real time passes: both clocks jump forward by the duration. The hook is called after the lock
// is released, so it may read or advance the clock itself.
void MemoryClock::sleep_for(std::chrono::milliseconds duration) {
  std::function<void(std::chrono::milliseconds)> hook;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    steady_ += duration;
    wall_ += duration;
    hook = sleep_hook_;
  }
  if (hook) {
    hook(duration);
  }
}

void MemoryClock::advance(std::chrono::nanoseconds duration) {
  std::lock_guard<std::mutex> hold(mutex_);
  steady_ += duration;
  wall_ += duration;
}

// Moves only the wall clock, so a test can imitate a changed system time while steady intervals
// stay intact.
void MemoryClock::set_wall(std::chrono::system_clock::time_point when) {
  std::lock_guard<std::mutex> hold(mutex_);
  wall_ = when;
}

void MemoryClock::on_sleep(std::function<void(std::chrono::milliseconds)> hook) {
  std::lock_guard<std::mutex> hold(mutex_);
  sleep_hook_ = std::move(hook);
}

std::optional<OsString> MemoryProcess::env_var(const std::string& name) {
  auto found = environment.find(name);
  if (found == environment.end()) {
    return std::nullopt;
  }
  return found->second;
}

Status MemoryThreads::run_with_stack(std::size_t stack_bytes, std::function<void()> body) {
  // The requested size is only noted, even when the start then fails; the thread below gets the
  // default stack. Joining it means the body has finished by the time this returns.
  last_stack_bytes = stack_bytes;
  if (fail_start) {
    return fail(*fail_start, ErrorKind::kUnavailable);
  }
  std::thread thread(std::move(body));
  thread.join();
  return {};
}

Status MemoryDeepLinks::register_schemes(const std::vector<std::string>& schemes) {
  if (fail_with) {
    return fail(*fail_with, ErrorKind::kIo);
  }
  registered.insert(registered.end(), schemes.begin(), schemes.end());
  return {};
}

Result<SingleInstance::Role> MemorySingleInstance::claim_or_forward(
    const std::vector<OsString>& args, const std::string& /*cwd*/,
    std::function<void(std::vector<OsString>, std::string)> on_second_instance) {
  if (fail_with) {
    return fail(*fail_with, ErrorKind::kUnavailable);
  }
  // A primary instance keeps the callback so that a test can play a second launch. Any other role
  // keeps the arguments it would have forwarded and drops the callback.
  if (role != Role::kPrimary) {
    forwarded = args;
  } else {
    callback = std::move(on_second_instance);
  }
  return role;
}

// The call is logged before the failure lookup, so refused calls appear in the list too. Callers
// change their state only on success: with an entry for "show" in failures, show() is logged but
// visible keeps its value.
Status MemoryWindow::record(const std::string& call) {
  calls.push_back(call);
  if (auto found = failures.find(call); found != failures.end()) {
    return fail(found->second, ErrorKind::kUnavailable);
  }
  return {};
}

Status MemoryWindow::show() {
  auto status = record("show");
  if (status) visible = true;
  return status;
}

Status MemoryWindow::hide() {
  auto status = record("hide");
  if (status) visible = false;
  return status;
}

Status MemoryWindow::unminimize() {
  auto status = record("unminimize");
  if (status) minimized = false;
  return status;
}

Status MemoryWindow::set_focus() {
  auto status = record("set_focus");
  if (status) focused = true;
  return status;
}

Result<bool> MemoryWindow::is_visible() {
  if (auto status = record("is_visible"); !status) {
    return fail(std::move(status.error()));
  }
  return visible;
}

Status MemoryWindow::close() {
  auto status = record("close");
  if (status) closed = true;
  return status;
}

Status MemoryWindow::set_zoom(double factor) {
  auto status = record("set_zoom");
  if (status) zoom = factor;
  return status;
}

Status MemoryWindow::reload() { return record("reload"); }
Status MemoryWindow::print() { return record("print"); }

Status MemoryWindow::set_content_protection(bool enabled) {
  auto status = record("set_content_protection");
  if (status) content_protected = enabled;
  return status;
}

Status MemoryWindow::eval_script(std::string_view script) {
  auto status = record("eval_script");
  if (status) scripts.emplace_back(script);
  return status;
}

Status MemoryShellHost::start() {
  if (fail_start) {
    return fail(*fail_start, ErrorKind::kUnavailable);
  }
  started = true;
  return {};
}

Result<std::shared_ptr<Window>> MemoryShellHost::create_window(const WindowConfig& config,
                                                               WindowHandlers window_handlers,
                                                               bool visible) {
  // Requests are noted before the injected failure, windows and handlers only after it. One failed
  // and one successful creation leave two configs but one window, whose handlers share its index.
  configs.push_back(config);
  visibility_requested.push_back(visible);
  if (fail_create) {
    return fail(*fail_create, ErrorKind::kUnavailable);
  }
  auto window = std::make_shared<MemoryWindow>(config.label);
  window->visible = visible;
  windows.push_back(window);
  handlers.push_back(std::move(window_handlers));
  return std::shared_ptr<Window>(window);
}

void MemoryShellHost::set_window_event_handler(std::function<void(Window&, WindowEvent&)> handler) {
  window_event_handler_ = std::move(handler);
}

void MemoryShellHost::set_page_call_handler(std::string key, std::function<bool(PageCall)> handler) {
  invoke_key = std::move(key);
  page_call_handler_ = std::move(handler);
}

bool MemoryShellHost::call_from_page(PageCall call) {
  return page_call_handler_ && page_call_handler_(std::move(call));
}

std::optional<ContentResponse> MemoryShellHost::request_content(const std::string& url) {
  if (!content_handler_) {
    return std::nullopt;
  }
  // std::function needs a copyable callable and a promise is not one, hence the shared pointer.
  // The handler may answer from another thread, but it must answer exactly once: get() blocks
  // until then, and a second set_value() would throw.
  auto result = std::make_shared<std::promise<ContentResponse>>();
  auto answer = result->get_future();
  content_handler_(url, [result](ContentResponse response) { result->set_value(std::move(response)); });
  return answer.get();
}

// Returns as soon as the queue is empty instead of waiting for more work; without a call to exit()
// the result is 0.
int MemoryShellHost::run(std::function<void()> on_ready) {
  on_ready();
  drain();
  return exit_code.value_or(0);
}

Status MemoryShellHost::emit(std::string_view event, std::string_view payload_json,
                             std::string_view target) {
  if (fail_emit) {
    return fail(*fail_emit, ErrorKind::kUnavailable);
  }
  emitted.push_back({std::string(event), std::string(payload_json), std::string(target)});
  return {};
}

void MemoryShellHost::exit(int code) {
  std::lock_guard<std::mutex> hold(mutex_);
  // The first code wins: exit(3) followed by exit(0) leaves 3.
  if (!exit_code) {
    exit_code = code;
  }
}

void MemoryShellHost::post(std::function<void()> task) {
  std::lock_guard<std::mutex> hold(mutex_);
  tasks_.push_back(std::move(task));
}

void MemoryShellHost::drain() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      // Once an exit code is set, the remaining tasks stay queued and are not run.
      if (tasks_.empty() || exit_code) {
        return;
      }
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // The lock is released by now, so a task may call post() or exit(). Tasks it posts run in this
    // same drain, after those already queued.
    task();
  }
}

bool MemoryShellHost::send_window_event(Window& window, WindowEvent event) {
  bool prevented = false;
  if (event.kind == WindowEvent::Kind::kCloseRequested) {
    // The pointer refers to a local variable, so handlers may use it only during the call. Other
    // kinds of event get no such pointer from here, and the result for them is false.
    event.prevent_close = &prevented;
  }
  if (window_event_handler_) {
    window_event_handler_(window, event);
  }
  return prevented;
}

}  // namespace quelt::platform::memory
