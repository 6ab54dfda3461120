#pragma once
// One top-level GTK window whose whole content is one web view. Main thread only.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/window_geometry_linux.hpp"
#include "platform/window.hpp"
#include "platform/window_config.hpp"

namespace quelt::platform::linux_adapter {

class GtkShellHost;
class PageChannel;

class GtkWindowImpl final : public Window {
 public:
  GtkWindowImpl(GtkShellHost& host, std::string label, WindowHandlers handlers);
  ~GtkWindowImpl() override;
  GtkWindowImpl(const GtkWindowImpl&) = delete;
  GtkWindowImpl& operator=(const GtkWindowImpl&) = delete;

  Status build(const WindowConfig& config, bool visible);

  const std::string& label() const override { return label_; }
  Status show() override;
  Status hide() override;
  Status unminimize() override;
  Status set_focus() override;
  Result<bool> is_visible() override;
  Status close() override;
  Result<std::string> page_url() override;
  Status set_zoom(double factor) override;
  Status reload() override;
  Status print() override { return eval_script("window.print();"); }
  Status set_content_protection(bool enabled) override;
  Status eval_script(std::string_view script) override;
  WindowGeometry* geometry() override { return geometry_ ? &*geometry_ : nullptr; }

  GtkWidget* widget() const { return window_; }
  WebKitWebView* web_view() const { return view_; }
  // The download handler of this window, or true (proceed) when it has none.
  bool download_event(DownloadEvent& event);
  // The window that hosts `view`, or nullptr.
  static GtkWindowImpl* of(WebKitWebView* view);

 private:
  bool alive() const { return window_ != nullptr; }
  void disconnect();
  template <class Callback>
  void connect(gpointer object, const char* signal, Callback callback) {
    signals_.emplace_back(object, g_signal_connect(object, signal, G_CALLBACK(callback), this));
  }
  // Reports the window's visibility, minimised state and title (the watchdog's snapshot).
  void send_state();
  void send(WindowEvent event);

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self) noexcept;
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self) noexcept;
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self) noexcept;
  static void on_destroy(GtkWidget*, gpointer self) noexcept;
  static void on_mapped_or_unmapped(GtkWidget*, gpointer self) noexcept;
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) noexcept;
  static void on_title(GObject*, GParamSpec*, gpointer self) noexcept;
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self) noexcept;
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                 gpointer self) noexcept;
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* navigation,
                              gpointer self) noexcept;
  // Hands the address of a requested new window to the new-window handler.
  void report_new_window(WebKitNavigationAction* navigation);
  // web_process_linux.cpp
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        gpointer self) noexcept;
  // The navigation handler's answer for a main-frame address; false when it refuses or fails.
  bool main_frame_may_show(const char* uri);

  GtkShellHost& host_;
  std::string label_;
  WindowHandlers handlers_;
  GtkWidget* window_ = nullptr;  // owned by GTK (a top-level window); null once destroyed
  WebKitWebView* view_ = nullptr;
  std::optional<GtkWindowGeometry> geometry_;
  bool iconified_ = false;
  std::vector<std::pair<gpointer, gulong>> signals_;
  std::unique_ptr<PageChannel> channel_;
};

}  // namespace quelt::platform::linux_adapter
