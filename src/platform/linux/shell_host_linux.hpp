#pragma once
// The desktop shell on GTK 3 and WebKitGTK: windows with one web view each, the GTK main loop
// as the event loop, and the application's own content scheme. Its jobs live in files of their
// own: windows (window_linux), the web context (web_context_linux), the page channel
// (page_channel_linux, page_bridge_linux, and in the web process web_extension/; README.md
// explains it), the content scheme (content_scheme_linux),
// downloads (downloads_linux), posting to the main loop (main_loop_linux), events to pages
// (page_events_linux), the end-to-end probe hooks (probe_hooks_linux) and the test build's
// WebDriver automation (automation_linux).
//
// Everything here runs on the main (GTK) thread except post() and exit(), which may be called
// from any thread and hop to the main loop.

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/gobject_ptr_linux.hpp"
#include "platform/shell_host.hpp"

namespace quelt::platform::linux_adapter {

class GtkWindowImpl;

class GtkShellHost final : public ShellHost, public EventLoop {
 public:
  // `web_data_dir`: where the web view keeps its data and caches (inside the data folder).
  // `web_extension_dir`: the folder of the page channel's web-process extension (beside the
  // executable); start() fails when the extension is not there, since no page could call.
  GtkShellHost(std::string content_scheme, std::filesystem::path web_data_dir,
               std::filesystem::path web_extension_dir);
  ~GtkShellHost() override;
  GtkShellHost(const GtkShellHost&) = delete;
  GtkShellHost& operator=(const GtkShellHost&) = delete;

  Status start() override;
  Result<std::shared_ptr<Window>> create_window(const WindowConfig& config, WindowHandlers handlers,
                                                bool visible) override;
  void set_page_call_handler(std::string invoke_key,
                             std::function<bool(PageCall)> handler) override;
  void set_content_handler(ContentHandler handler) override { content_ = std::move(handler); }
  void set_window_event_handler(std::function<void(Window&, WindowEvent&)> handler) override;
  int run(std::function<void()> on_ready) override;
  void exit(int code) override;
  EventLoop& event_loop() override { return *this; }
  Status emit(std::string_view event, std::string_view payload_json,
              std::string_view target) override;

  void post(std::function<void()> task) override;
  bool on_main_thread() override { return std::this_thread::get_id() == main_thread_; }

  // Whether every web process runs in WebKit's bubblewrap sandbox: asked once, when start()
  // makes the web context. Set before start().
  void set_web_sandbox(std::function<bool()> decide) { web_sandbox_ = std::move(decide); }
  // The activation token of the launch being handed over (empty when none): the next
  // window presentation uses it, so that the desktop lets the window take the focus.
  void set_activation_token(std::string token) { activation_token_ = std::move(token); }
  const std::string& activation_token() const { return activation_token_; }

  // Called by a window when GTK destroyed it.
  void window_destroyed(GtkWindowImpl& window);
  void deliver_window_event(Window& window, WindowEvent& event);
  void* web_context() const { return web_context_.get(); }
  const std::string& content_scheme() const { return content_scheme_; }
  const std::string& invoke_key() const { return invoke_key_; }
  // The address prefixes of the application's own pages: "<scheme>://localhost/", and in a
  // development build the development server.
  std::vector<std::string> own_pages() const;
  const std::filesystem::path& web_extension_dir() const { return web_extension_dir_; }
  const std::filesystem::path& web_data_dir() const { return web_data_dir_; }
  // End-to-end probes: a script injected at document end into the application's own pages,
  // whose window.webkit.messageHandlers.probe messages (strings) reach `on_message`.
  void add_probe_for_testing(std::string script,
                             std::function<void(const std::string&)> on_message) {
    probe_script_ = std::move(script);
    probe_handler_ = std::move(on_message);
  }
  const std::string& probe_script() const { return probe_script_; }
  // End-to-end tests: outside hosts are reached through the test's loopback proxy, and the
  // test's certificate (a PEM file) is trusted for `hosts`. Set before start().
  struct LoopbackRoute {
    std::string proxy_uri;
    std::string certificate_file;
    std::vector<std::string> hosts;
  };
  void route_to_loopback_for_testing(LoopbackRoute route) { loopback_route_ = std::move(route); }
  const std::optional<LoopbackRoute>& loopback_route() const { return loopback_route_; }
  // The test build under WebKitWebDriver: the web context accepts an automation session, and
  // the main window's web view (made for automation) is the browsing context it drives. Set
  // before start(); the program itself never does.
  void allow_automation_for_testing() { automation_allowed_ = true; }
  bool automation_allowed() const { return automation_allowed_; }
  // The WebKitWebView of the window labelled `label`, or nullptr.
  void* web_view_of(const std::string& label) const;
  void probe_message(const std::string& text) const {
    if (probe_handler_) probe_handler_(text);
  }

  // Hands a page call to the core; false when nobody takes calls (the call is then dropped).
  bool deliver_page_call(PageCall call);
  // The download handler of the window labelled `label`; true (proceed) when it is gone.
  bool download_event(const std::string& label, DownloadEvent& event);
  void answer_content_request(const std::string& uri,
                              std::function<void(ContentResponse)> respond) const;
  // Runs for every new window (a GtkWindow*) before it is first shown; the window-state
  // facility restores the saved geometry there. Set before the first window.
  void set_window_built_hook(std::function<void(const std::string& label, void* gtk_window)> hook) {
    window_built_ = std::move(hook);
  }
  void window_built(const std::string& label, void* gtk_window) const {
    if (window_built_) window_built_(label, gtk_window);
  }

 private:
  std::string content_scheme_;
  std::filesystem::path web_data_dir_;
  std::filesystem::path web_extension_dir_;
  ContentHandler content_;
  std::thread::id main_thread_ = std::this_thread::get_id();
  GObjectPtr<GObject> web_context_;  // the WebKitWebContext
  bool started_ = false;
  std::function<bool()> web_sandbox_;  // asked once, when the web context is made
  bool automation_allowed_ = false;
  std::string activation_token_;
  std::atomic<bool> loop_running_{false};
  std::atomic<bool> loop_ended_{false};
  std::atomic<int> exit_code_{0};

  std::function<void(Window&, WindowEvent&)> window_event_handler_;
  std::function<void(const std::string&, void*)> window_built_;
  std::string invoke_key_;
  std::function<bool(PageCall)> page_call_handler_;
  std::string probe_script_;
  std::function<void(const std::string&)> probe_handler_;
  std::optional<LoopbackRoute> loopback_route_;
  std::map<std::string, std::shared_ptr<GtkWindowImpl>> windows_;
};

}  // namespace quelt::platform::linux_adapter
