#pragma once
// In-memory fakes of every port, with fault injection, for headless tests.
//
// Single-threaded by design except where noted: the event loop's post() may be called from
// any thread and runs tasks when the test drains it.

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/memory/credential_store_memory.hpp"
#include "platform/memory/random_memory.hpp"
#include "platform/memory/registry_memory.hpp"
#include "platform/memory/system_opener_memory.hpp"
#include "platform/platform.hpp"

namespace quelt::platform::memory {

class MemoryClock final : public Clock {
 public:
  std::chrono::system_clock::time_point wall_now() override;
  std::chrono::steady_clock::time_point steady_now() override;
  // Sleeping advances the virtual steady clock at once.
  void sleep_for(std::chrono::milliseconds duration) override;

  void advance(std::chrono::nanoseconds duration);
  void set_wall(std::chrono::system_clock::time_point when);
  // Runs before every sleep returns; lets a test act "while" another thread sleeps.
  void on_sleep(std::function<void(std::chrono::milliseconds)> hook);

 private:
  std::mutex mutex_;
  std::chrono::system_clock::time_point wall_{std::chrono::seconds(1'700'000'000)};
  std::chrono::steady_clock::time_point steady_{std::chrono::seconds(1000)};
  std::function<void(std::chrono::milliseconds)> sleep_hook_;
};

class MemoryClipboard final : public Clipboard {
 public:
  Status write_text(std::string_view value) override {
    if (fail_with) return fail(*fail_with, ErrorKind::kUnavailable);
    text = std::string(value);
    return {};
  }

  std::optional<std::string> fail_with;
  std::string text;
};

class MemoryFolders final : public KnownFolders {
 public:
  std::optional<std::filesystem::path> local_app_data() override { return local; }
  std::optional<std::filesystem::path> roaming_app_data() override { return roaming; }
  std::optional<std::filesystem::path> downloads() override { return downloads_folder; }

  std::optional<std::filesystem::path> local;
  std::optional<std::filesystem::path> roaming;
  std::optional<std::filesystem::path> downloads_folder;
};

class MemoryProcess final : public ProcessEnv {
 public:
  std::vector<OsString> args() override { return arguments; }
  std::optional<OsString> env_var(const std::string& name) override;
  void remove_env_var(const std::string& name) override { environment.erase(name); }
  std::uint32_t current_pid() override { return pid; }
  Result<std::filesystem::path> executable_path() override {
    if (!executable) return fail(executable_failure, ErrorKind::kIo);
    return *executable;
  }

  std::vector<OsString> arguments{"quelt-mail"};
  std::map<std::string, OsString> environment;
  std::uint32_t pid = 4242;
  std::optional<std::filesystem::path> executable = std::filesystem::path("/opt/quelt/quelt-mail");
  // The failure text while `executable` is empty.
  std::string executable_failure = "No such file or directory (os error 2)";
};

class MemoryThreads final : public Threads {
 public:
  Status run_with_stack(std::size_t stack_bytes, std::function<void()> body) override;

  std::optional<std::string> fail_start;  // set: the thread "cannot be started"
  std::size_t last_stack_bytes = 0;
};

class MemoryDeepLinks final : public DeepLinks {
 public:
  Status register_schemes(const std::vector<std::string>& schemes) override;

  std::optional<std::string> fail_with;
  std::vector<std::string> registered;
};

class MemorySingleInstance final : public SingleInstance {
 public:
  Result<Role> claim_or_forward(
      const std::vector<OsString>& args, const std::string& cwd,
      std::function<void(std::vector<OsString>, std::string)> on_second_instance) override;
  void release() override { released = true; }

  Role role = Role::kPrimary;
  std::optional<std::string> fail_with;
  std::vector<OsString> forwarded;
  std::function<void(std::vector<OsString>, std::string)> callback;
  bool released = false;
};

class MemoryWindow final : public Window {
 public:
  explicit MemoryWindow(std::string label) : label_(std::move(label)) {}
  const std::string& label() const override { return label_; }
  Status show() override;
  Status hide() override;
  Status unminimize() override;
  Status set_focus() override;
  Result<bool> is_visible() override;
  Status close() override;
  Result<std::string> page_url() override { return url; }
  Status set_zoom(double factor) override;
  Status reload() override;
  Status print() override;
  Status set_content_protection(bool enabled) override;
  Status eval_script(std::string_view script) override;

  // Observable state and the calls made, in order.
  bool visible = true;
  bool minimized = false;
  bool focused = false;
  bool closed = false;
  bool content_protected = false;
  std::optional<double> zoom;
  std::string url = "quelt-app://localhost/index.html";
  std::vector<std::string> calls;
  std::vector<std::string> scripts;
  // Fault injection: operations named here fail with the mapped text.
  std::map<std::string, std::string> failures;

 private:
  Status record(const std::string& call);
  std::string label_;
};

class MemoryShellHost final : public ShellHost, public EventLoop {
 public:
  Status start() override;
  Result<std::shared_ptr<Window>> create_window(const WindowConfig& config, WindowHandlers handlers,
                                                bool visible) override;
  void set_window_event_handler(std::function<void(Window&, WindowEvent&)> handler) override;
  void set_page_call_handler(std::string invoke_key, std::function<bool(PageCall)> handler) override;
  void set_content_handler(ContentHandler handler) override { content_handler_ = std::move(handler); }
  // Delivers a call as a page would; false when it was dropped.
  bool call_from_page(PageCall call);
  // Requests content as the web view would and waits for the response.
  std::optional<ContentResponse> request_content(const std::string& url);
  // Runs `on_ready`, then the posted tasks until exit() is called or none are left.
  int run(std::function<void()> on_ready) override;
  void exit(int code) override;
  EventLoop& event_loop() override { return *this; }
  Status emit(std::string_view event, std::string_view payload_json,
              std::string_view target) override;

  void post(std::function<void()> task) override;
  bool on_main_thread() override { return true; }

  // Runs posted tasks until the queue is empty.
  void drain();
  // Delivers a window event as the shell would; answers whether the close was prevented.
  bool send_window_event(Window& window, WindowEvent event);

  struct EmittedEvent {
    std::string event;
    std::string payload;
    std::string target;
  };

  std::optional<std::string> fail_start;
  std::optional<std::string> fail_create;
  std::optional<std::string> fail_emit;
  bool started = false;
  std::vector<EmittedEvent> emitted;
  std::optional<int> exit_code;
  std::vector<std::shared_ptr<MemoryWindow>> windows;
  std::vector<WindowConfig> configs;
  std::vector<bool> visibility_requested;
  std::vector<WindowHandlers> handlers;

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  std::function<void(Window&, WindowEvent&)> window_event_handler_;
  std::function<bool(PageCall)> page_call_handler_;
  ContentHandler content_handler_;

 public:
  std::string invoke_key;
};

// All fakes together, ready to hand out as a Platform.
class MemoryPlatform {
 public:
  MemoryPlatform() = default;
  MemoryPlatform(const MemoryPlatform&) = delete;
  MemoryPlatform& operator=(const MemoryPlatform&) = delete;

  Platform ports() {
    return Platform{shell,           clock,  folders, process,   threads,     deep_links,
                    single_instance, opener, random,  clipboard, credentials, registry};
  }

  MemoryShellHost shell;
  MemoryClock clock;
  MemoryFolders folders;
  MemoryProcess process;
  MemoryThreads threads;
  MemoryDeepLinks deep_links;
  MemorySingleInstance single_instance;
  MemorySystemOpener opener;
  MemoryRandom random;
  MemoryClipboard clipboard;
  MemoryCredentialStore credentials;
  MemoryRegistry registry;
};

}  // namespace quelt::platform::memory
