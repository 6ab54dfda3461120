#include "platform/linux/window_linux.hpp"

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "platform/linux/browser_switches_linux.hpp"
#include "platform/linux/gobject_ptr_linux.hpp"
#include "platform/linux/page_channel_linux.hpp"
#include "platform/linux/probe_hooks_linux.hpp"
#include "platform/linux/shell_host_linux.hpp"
#include "platform/linux/webkit_ptr_linux.hpp"

namespace quelt::platform::linux_adapter {
namespace {

constexpr const char* kWindowKey = "quelt-window";

std::unexpected<Error> closed() { return fail("the window is closed", ErrorKind::kUnavailable); }

// The user's interaction time inside a startup id ("..._TIME<decimal>"), or "now".
guint32 activation_time(std::string_view token) {
  const auto at = token.rfind("_TIME");
  if (at == std::string_view::npos) return GDK_CURRENT_TIME;
  const std::string_view digits = token.substr(at + 5);
  guint32 time = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), time);
  return ec == std::errc() && end == digits.data() + digits.size() ? time : GDK_CURRENT_TIME;
}

// The main frame's rules are compiled (a few milliseconds) before the first page loads, so that
// no main-frame request ever leaves without them.
struct PendingFirstLoad {
  GWeakRef view{};
  std::string url;
  // Set when the rules were compiled in a private temporary folder (no data folder to keep
  // them in); removed once they are loaded.
  std::string scratch_folder;
  explicit PendingFirstLoad(WebKitWebView* web_view, std::string first_url) : url(std::move(first_url)) {
    g_weak_ref_init(&view, web_view);
  }
  ~PendingFirstLoad() {
    g_weak_ref_clear(&view);
    if (!scratch_folder.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(scratch_folder, ignored);
    }
  }
  PendingFirstLoad(const PendingFirstLoad&) = delete;
  PendingFirstLoad& operator=(const PendingFirstLoad&) = delete;
};

void on_rules_compiled(GObject* store, GAsyncResult* result, gpointer data) noexcept {
  const std::unique_ptr<PendingFirstLoad> pending(static_cast<PendingFirstLoad*>(data));
  GError* raw_error = nullptr;
  const UserContentFilterPtr filter(webkit_user_content_filter_store_save_finish(
      WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &raw_error));
  const GErrorPtr error(raw_error);
  GObjectPtr<WebKitWebView> view(static_cast<WebKitWebView*>(g_weak_ref_get(&pending->view)));
  if (!view) return;  // the window went first
  if (filter) {
    webkit_user_content_manager_add_filter(webkit_web_view_get_user_content_manager(view.get()),
                                           filter.get());
  } else {
    // The response guard still keeps outside pages from being shown; only the early stop is lost.
    std::fprintf(stderr, "quelt-mail: the main frame's rules could not be compiled: %s\n",
                 error_text(error.get(), "unknown error").c_str());
  }
  webkit_web_view_load_uri(view.get(), pending->url.c_str());
}

}  // namespace

GtkWindowImpl::GtkWindowImpl(GtkShellHost& host, std::string label, WindowHandlers handlers)
    : host_(host), label_(std::move(label)), handlers_(std::move(handlers)) {}

GtkWindowImpl::~GtkWindowImpl() { disconnect(); }

Status GtkWindowImpl::show() {
  if (!alive()) return closed();
  gtk_widget_show(window_);
  return {};
}

Status GtkWindowImpl::hide() {
  if (!alive()) return closed();
  gtk_widget_hide(window_);
  return {};
}

Status GtkWindowImpl::unminimize() {
  if (!alive()) return closed();
  gtk_window_deiconify(GTK_WINDOW(window_));
  return {};
}

Status GtkWindowImpl::set_focus() {
  if (!alive()) return closed();
  const std::string& token = host_.activation_token();
  if (token.empty()) {
    gtk_window_present(GTK_WINDOW(window_));
    return {};
  }
  // The launcher's token lets the desktop hand the focus over (startup notification on X11,
  // xdg-activation on Wayland); its "_TIME" part is the user's interaction time.
  gtk_window_set_startup_id(GTK_WINDOW(window_), token.c_str());
  gtk_window_present_with_time(GTK_WINDOW(window_), activation_time(token));
  return {};
}

Result<bool> GtkWindowImpl::is_visible() {
  if (!alive()) return closed();
  return gtk_widget_get_visible(window_) != FALSE;
}

Status GtkWindowImpl::close() {
  if (!alive()) return closed();
  gtk_window_close(GTK_WINDOW(window_));
  return {};
}

Result<std::string> GtkWindowImpl::page_url() {
  if (!alive()) return closed();
  const gchar* uri = webkit_web_view_get_uri(view_);
  return std::string(uri != nullptr ? uri : "");
}

Status GtkWindowImpl::set_zoom(double factor) {
  if (!alive()) return closed();
  webkit_web_view_set_zoom_level(view_, factor);
  return {};
}

Status GtkWindowImpl::reload() {
  if (!alive()) return closed();
  webkit_web_view_reload(view_);
  return {};
}

Status GtkWindowImpl::set_content_protection(bool enabled) {
  // X11 and Wayland offer no way to exclude one window from screen capture: allowing capture is
  // what every window already does, protecting it cannot be done.
  if (!enabled) return {};
  return fail("content protection is not available on this desktop", ErrorKind::kUnavailable);
}

Status GtkWindowImpl::eval_script(std::string_view script) {
  if (!alive()) return closed();
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
  return {};
}

bool GtkWindowImpl::download_event(DownloadEvent& event) {
  if (!handlers_.on_download) return true;
  try {
    return handlers_.on_download(event);
  } catch (...) {
    return false;
  }
}

GtkWindowImpl* GtkWindowImpl::of(WebKitWebView* view) {
  return view != nullptr
             ? static_cast<GtkWindowImpl*>(g_object_get_data(G_OBJECT(view), kWindowKey))
             : nullptr;
}

void GtkWindowImpl::disconnect() {
  for (auto [object, id] : signals_) {
    if (g_signal_handler_is_connected(object, id)) g_signal_handler_disconnect(object, id);
  }
  signals_.clear();
}

void GtkWindowImpl::send(WindowEvent event) {
  try {
    host_.deliver_window_event(*this, event);
  } catch (...) {
    std::fputs("quelt-mail: a window event handler failed\n", stderr);
  }
}

gboolean GtkWindowImpl::on_delete(GtkWidget*, GdkEvent*, gpointer self) noexcept {
  auto* window = static_cast<GtkWindowImpl*>(self);
  bool prevent = false;
  WindowEvent event;
  event.kind = WindowEvent::Kind::kCloseRequested;
  event.prevent_close = &prevent;
  window->send(event);
  return prevent ? TRUE : FALSE;
}

gboolean GtkWindowImpl::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) noexcept {
  WindowEvent event;
  event.kind = WindowEvent::Kind::kFocusChanged;
  event.focused = true;
  static_cast<GtkWindowImpl*>(self)->send(event);
  return FALSE;
}

gboolean GtkWindowImpl::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) noexcept {
  WindowEvent event;
  event.kind = WindowEvent::Kind::kFocusChanged;
  event.focused = false;
  static_cast<GtkWindowImpl*>(self)->send(event);
  return FALSE;
}

void GtkWindowImpl::on_destroy(GtkWidget*, gpointer self) noexcept {
  auto* window = static_cast<GtkWindowImpl*>(self);
  window->disconnect();
  if (window->channel_) {
    window->channel_->detach();
  }
  window->geometry_.reset();
  window->window_ = nullptr;
  window->view_ = nullptr;
  WindowEvent event;
  event.kind = WindowEvent::Kind::kDestroyed;
  window->send(event);
  window->host_.window_destroyed(*window);
}

void GtkWindowImpl::send_state() {
  if (!alive()) return;
  WindowEvent event;
  event.kind = WindowEvent::Kind::kStateChanged;
  event.visible = gtk_widget_get_visible(window_) != FALSE;
  event.minimized = iconified_;
  const gchar* title = gtk_window_get_title(GTK_WINDOW(window_));
  event.title = title != nullptr ? title : "";
  send(event);
}

void GtkWindowImpl::on_mapped_or_unmapped(GtkWidget*, gpointer self) noexcept {
  static_cast<GtkWindowImpl*>(self)->send_state();
}

gboolean GtkWindowImpl::on_window_state(GtkWidget*, GdkEventWindowState* event,
                                        gpointer self) noexcept {
  auto* window = static_cast<GtkWindowImpl*>(self);
  window->iconified_ = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  window->send_state();
  return FALSE;
}

void GtkWindowImpl::on_title(GObject*, GParamSpec*, gpointer self) noexcept {
  static_cast<GtkWindowImpl*>(self)->send_state();
}

// A window the page opens itself (window.open with a user gesture) reaches here instead of the
// new-window decision below; its address goes to the same handler. No second window is opened.
GtkWidget* GtkWindowImpl::on_create(WebKitWebView*, WebKitNavigationAction* navigation,
                                    gpointer self) noexcept {
  auto* window = static_cast<GtkWindowImpl*>(self);
  try {
    window->report_new_window(navigation);
  } catch (...) {
    std::fputs("quelt-mail: a new-window request could not be reported\n", stderr);
  }
  return nullptr;
}

void GtkWindowImpl::report_new_window(WebKitNavigationAction* navigation) {
  if (!handlers_.on_new_window || navigation == nullptr) return;
  const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(navigation));
  handlers_.on_new_window(uri != nullptr ? uri : "");
}

// The navigation guard covers the main frame only. WebKit asks for a navigation action in any
// frame without saying which, so navigation actions are let through (a sub-frame's are the
// content security policy's business, which WebKit applies before it asks) and the main frame
// is guarded where WebKit names it: the response of its main resource, which is refused before
// anything of it is shown, and a failed main-frame load (a link WebKit cannot load, such as
// mailto:, or an unreachable host), whose error page is then not shown either. New windows are
// never opened; their address is handed to the new-window handler.
gboolean GtkWindowImpl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type, gpointer self) noexcept {
  auto* window = static_cast<GtkWindowImpl*>(self);
  try {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      window->report_new_window(webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (webkit_response_policy_decision_is_main_frame_main_resource(response) &&
          !window->main_frame_may_show(
              webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response)))) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
    }
  } catch (...) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;  // WebKit's default
}

gboolean GtkWindowImpl::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                       gpointer self) noexcept {
  auto* window = static_cast<GtkWindowImpl*>(self);
  // Refused above (or stopped): the guard has had its say; no error page either way.
  if (error != nullptr &&
      ((error->domain == WEBKIT_POLICY_ERROR &&
        error->code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
       (error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED))) {
    return TRUE;
  }
  try {
    return window->main_frame_may_show(uri) ? FALSE : TRUE;
  } catch (...) {
    return TRUE;
  }
}

bool GtkWindowImpl::main_frame_may_show(const char* uri) {
  return !handlers_.on_navigation || handlers_.on_navigation(uri != nullptr ? uri : "");
}

Status GtkWindowImpl::build(const WindowConfig& config, bool visible) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  geometry_.emplace(GTK_WINDOW(window_));
  gtk_window_set_title(GTK_WINDOW(window_), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), static_cast<gint>(config.width),
                              static_cast<gint>(config.height));
  gtk_window_set_resizable(GTK_WINDOW(window_), config.resizable ? TRUE : FALSE);
  if (config.min_width || config.min_height) {
    GdkGeometry hints{};
    hints.min_width = logical_pixels_at_least(config.min_width.value_or(0));
    hints.min_height = logical_pixels_at_least(config.min_height.value_or(0));
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }

  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  install_probe(host_, content.get());

  // Only a view made for automation can be driven by an automation session (test build).
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", host_.web_context(),
                                       "user-content-manager", content.get(),
                                       "is-controlled-by-automation",
                                       host_.automation_allowed() ? TRUE : FALSE, nullptr));
  channel_ = std::make_unique<PageChannel>(host_, label_, view_);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_user_agent_with_application_details(settings, "QueltMail", nullptr);
  const auto switches = translate_browser_switches(config.additional_browser_args.value_or(""));
  if (!switches.hardware_acceleration) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  g_object_set_data(G_OBJECT(view_), kWindowKey, this);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  connect(window_, "delete-event", on_delete);
  connect(window_, "focus-in-event", on_focus_in);
  connect(window_, "focus-out-event", on_focus_out);
  connect(window_, "destroy", on_destroy);
  connect(window_, "map", on_mapped_or_unmapped);
  connect(window_, "unmap", on_mapped_or_unmapped);
  connect(window_, "window-state-event", on_window_state);
  connect(window_, "notify::title", on_title);
  connect(view_, "decide-policy", on_decide_policy);
  connect(view_, "load-failed", on_load_failed);
  connect(view_, "create", on_create);
  connect(view_, "web-process-terminated", on_web_process_terminated);

  const std::string url = config.url.find("://") != std::string::npos
                              ? config.url
                              : host_.content_scheme() + "://localhost/" + config.url;
  if (handlers_.main_frame_rules.empty()) {
    webkit_web_view_load_uri(view_, url.c_str());
  } else {
    auto pending = std::make_unique<PendingFirstLoad>(view_, url);
    std::string folder;
    if (host_.web_data_dir().is_absolute()) {
      folder = (host_.web_data_dir() / "Default" / "ContentRules").string();
    } else {
      // Without a data folder nothing may land beside the launch: a private folder of its own.
      GError* raw_error = nullptr;
      const GCharPtr scratch(g_dir_make_tmp("quelt-mail-rules-XXXXXX", &raw_error));
      const GErrorPtr error(raw_error);
      if (scratch) {
        folder = scratch.get();
        pending->scratch_folder = folder;
      }
    }
    if (folder.empty()) {
      std::fprintf(stderr, "quelt-mail: no folder for the main frame's rules\n");
      webkit_web_view_load_uri(view_, url.c_str());
    } else {
      GObjectPtr<WebKitUserContentFilterStore> store(
          webkit_user_content_filter_store_new(folder.c_str()));
      const GBytesPtr rules(
          g_bytes_new(handlers_.main_frame_rules.data(), handlers_.main_frame_rules.size()));
      webkit_user_content_filter_store_save(store.get(), "main-frame", rules.get(), nullptr,
                                            on_rules_compiled, pending.release());
    }
  }

  gtk_widget_show(GTK_WIDGET(view_));
  host_.window_built(label_, window_);
  if (visible) {
    gtk_widget_show(window_);
  }
  send_state();
  return {};
}

}  // namespace quelt::platform::linux_adapter
