#include "platform/linux/shell_host_linux.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>

#include <nlohmann/json.hpp>

#include "platform/linux/gobject_ptr_linux.hpp"
#include "platform/linux/browser_switches_linux.hpp"
#include "platform/linux/page_bridge_linux.hpp"
#include "platform/linux/window_geometry_linux.hpp"
#include "util/atomic_file.hpp"
#include "util/json_write.hpp"

namespace quelt::platform::linux_adapter {

// One top-level GTK window whose whole content is one web view.
class GtkWindowImpl final : public Window {
 public:
  GtkWindowImpl(GtkShellHost& host, std::string label, WindowHandlers handlers)
      : host_(host), label_(std::move(label)), handlers_(std::move(handlers)) {}
  ~GtkWindowImpl() override { disconnect(); }
  GtkWindowImpl(const GtkWindowImpl&) = delete;
  GtkWindowImpl& operator=(const GtkWindowImpl&) = delete;

  Status build(const WindowConfig& config, bool visible);

  const std::string& label() const override { return label_; }
  Status show() override {
    if (!alive()) return closed();
    gtk_widget_show(window_);
    return {};
  }
  Status hide() override {
    if (!alive()) return closed();
    gtk_widget_hide(window_);
    return {};
  }
  Status unminimize() override {
    if (!alive()) return closed();
    gtk_window_deiconify(GTK_WINDOW(window_));
    return {};
  }
  Status set_focus() override {
    if (!alive()) return closed();
    gtk_window_present(GTK_WINDOW(window_));
    return {};
  }
  Result<bool> is_visible() override {
    if (!alive()) return closed();
    return gtk_widget_get_visible(window_) != FALSE;
  }
  Status close() override {
    if (!alive()) return closed();
    gtk_window_close(GTK_WINDOW(window_));
    return {};
  }
  Result<std::string> page_url() override {
    if (!alive()) return closed();
    const gchar* uri = webkit_web_view_get_uri(view_);
    return std::string(uri != nullptr ? uri : "");
  }
  Status set_zoom(double factor) override {
    if (!alive()) return closed();
    webkit_web_view_set_zoom_level(view_, factor);
    return {};
  }
  Status reload() override {
    if (!alive()) return closed();
    webkit_web_view_reload(view_);
    return {};
  }
  Status print() override { return eval_script("window.print();"); }
  Status set_content_protection(bool /*enabled*/) override {
    // X11 and Wayland offer no way to exclude one window from screen capture.
    return fail("content protection is not available on this desktop", ErrorKind::kUnavailable);
  }
  Status eval_script(std::string_view script) override {
    if (!alive()) return closed();
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
    return {};
  }

  WindowGeometry* geometry() override { return geometry_ ? &*geometry_ : nullptr; }
  GtkWidget* widget() const { return window_; }
  // Main thread: the download handler of this window, or true (proceed) when it has none.
  bool download_event(DownloadEvent& event) {
    if (!handlers_.on_download) return true;
    try {
      return handlers_.on_download(event);
    } catch (...) {
      return false;
    }
  }

 private:
  bool alive() const { return window_ != nullptr; }
  static std::unexpected<Error> closed() { return fail("the window is closed", ErrorKind::kUnavailable); }

  void disconnect() {
    for (auto [object, id] : signals_) {
      if (g_signal_handler_is_connected(object, id)) g_signal_handler_disconnect(object, id);
    }
    signals_.clear();
  }

  template <class Callback>
  void connect(gpointer object, const char* signal, Callback callback) {
    signals_.emplace_back(object, g_signal_connect(object, signal, G_CALLBACK(callback), this));
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self) noexcept;
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self) noexcept;
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self) noexcept;
  static void on_destroy(GtkWidget*, gpointer self) noexcept;
  static void on_mapped_or_unmapped(GtkWidget*, gpointer self) noexcept;
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) noexcept;
  static void on_title(GObject*, GParamSpec*, gpointer self) noexcept;
  // Reports the window's visibility, minimised state and title (the watchdog's snapshot).
  void send_state();
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self) noexcept;
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* message,
                                    WebKitScriptMessageReply* reply, gpointer self) noexcept;
  static void on_probe_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                               gpointer self) noexcept {
    try {
      GCharPtr text(jsc_value_to_string(webkit_javascript_result_get_js_value(result)));
      static_cast<GtkWindowImpl*>(self)->host_.probe_message(text ? text.get() : "");
    } catch (...) {
    }
  }
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) noexcept {
    return nullptr;  // the program never opens a second window
  }

  void send(WindowEvent event) {
    try {
      host_.deliver_window_event(*this, event);
    } catch (...) {
      std::fputs("quelt-mail: a window event handler failed\n", stderr);
    }
  }

  GtkShellHost& host_;
  std::string label_;
  WindowHandlers handlers_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::optional<GtkWindowGeometry> geometry_;
  bool iconified_ = false;
  std::vector<std::pair<gpointer, gulong>> signals_;
  // Replies of calls without the right key: never answered, released with the window.
  std::vector<GObjectPtr<WebKitScriptMessageReply>> unanswered_;
};

namespace {

constexpr std::size_t kMaxUnanswered = 64;

// Hands a reply back to the page on the main thread, whichever thread answered. The reply is
// built in the JavaScript context of the message it answers: a context made per reply brings a
// virtual machine of its own, whose later destruction corrupts the engine's shared strings.
void send_reply(GtkShellHost& host, WebKitScriptMessageReply* reply,
                std::shared_ptr<JSCContext> context, bool ok, std::string body, bool raw) {
  webkit_script_message_reply_ref(reply);
  host.post([reply, context = std::move(context), envelope = reply_envelope(ok, body, raw)] {
    JSCValue* value = jsc_value_new_string(context.get(), envelope.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(reply);
  });
}

}  // namespace

gboolean GtkWindowImpl::on_script_message(WebKitUserContentManager*, JSCValue* message,
                                          WebKitScriptMessageReply* reply, gpointer self) noexcept {
  auto* window = static_cast<GtkWindowImpl*>(self);
  try {
    GCharPtr text(jsc_value_to_json(message, 0));
    auto parsed = nlohmann::json::parse(text ? text.get() : "null", nullptr, false);
    PageCall call;
    if (parsed.is_object() && parsed.contains("key") && parsed["key"].is_string() &&
        parsed.contains("cmd") && parsed["cmd"].is_string()) {
      call.invoke_key = parsed["key"].get<std::string>();
      call.command = parsed["cmd"].get<std::string>();
      if (auto bytes = parsed.find("bytes"); bytes != parsed.end() && bytes->is_string()) {
        gsize length = 0;
        guchar* decoded = g_base64_decode(bytes->get_ref<const std::string&>().c_str(), &length);
        call.bytes = std::vector<std::uint8_t>(decoded, decoded + length);
        g_free(decoded);
      } else if (auto json = parsed.find("json"); json != parsed.end() && json->is_string()) {
        call.json_args = json->get<std::string>();
      }
    }
    call.window_label = window->label_;
    call.webview_label = window->label_;
    if (window->view_ != nullptr) {
      const gchar* uri = webkit_web_view_get_uri(window->view_);
      call.page_url = uri != nullptr ? uri : "";
    }
    auto& host = window->host_;
    webkit_script_message_reply_ref(reply);
    auto pending = std::shared_ptr<WebKitScriptMessageReply>(reply, webkit_script_message_reply_unref);
    auto context = std::shared_ptr<JSCContext>(
        JSC_CONTEXT(g_object_ref(jsc_value_get_context(message))), g_object_unref);
    call.reply = [&host, pending, context](bool ok, std::string body, bool raw) {
      send_reply(host, pending.get(), context, ok, std::move(body), raw);
    };
    if (!host.deliver_page_call(std::move(call))) {
      // Dropped: no answer ever reaches the page for this call.
      webkit_script_message_reply_ref(reply);
      window->unanswered_.emplace_back(reply);
      if (window->unanswered_.size() > kMaxUnanswered) {
        window->unanswered_.erase(window->unanswered_.begin());
      }
    }
  } catch (...) {
    std::fputs("quelt-mail: a page call could not be handled\n", stderr);
  }
  return TRUE;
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

gboolean GtkWindowImpl::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) noexcept {
  auto* window = static_cast<GtkWindowImpl*>(self);
  window->iconified_ = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  window->send_state();
  return FALSE;
}

void GtkWindowImpl::on_title(GObject*, GParamSpec*, gpointer self) noexcept {
  static_cast<GtkWindowImpl*>(self)->send_state();
}

gboolean GtkWindowImpl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type, gpointer self) noexcept {
  auto* window = static_cast<GtkWindowImpl*>(self);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;  // responses: WebKit's default
  }
  auto* navigation = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(navigation);
  const gchar* raw_uri = webkit_uri_request_get_uri(request);
  const std::string uri = raw_uri != nullptr ? raw_uri : "";
  try {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      if (window->handlers_.on_new_window) window->handlers_.on_new_window(uri);
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (window->handlers_.on_navigation && !window->handlers_.on_navigation(uri)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  } catch (...) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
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
    hints.min_width = static_cast<gint>(config.min_width.value_or(0));
    hints.min_height = static_cast<gint>(config.min_height.value_or(0));
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }

  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  const std::string own_pages = host_.content_scheme() + "://localhost/*";
  const gchar* allow_list[] = {own_pages.c_str(), nullptr};
  const std::string script = bridge_script(host_.invoke_key());
  WebKitUserScript* bridge =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content.get(), bridge);
  webkit_user_script_unref(bridge);
  webkit_user_content_manager_register_script_message_handler_with_reply(content.get(),
                                                                         kMessageHandlerName, nullptr);
  connect(content.get(), "script-message-with-reply-received::quelt", on_script_message);
  if (!host_.probe_script().empty()) {
    WebKitUserScript* probe = webkit_user_script_new(
        host_.probe_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, allow_list, nullptr);
    webkit_user_content_manager_add_script(content.get(), probe);
    webkit_user_script_unref(probe);
    webkit_user_content_manager_register_script_message_handler(content.get(), "probe");
    connect(content.get(), "script-message-received::probe", on_probe_message);
  }

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", host_.web_context(),
                                       "user-content-manager", content.get(), nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_user_agent_with_application_details(settings, "QueltMail", nullptr);
  const auto switches = translate_browser_switches(config.additional_browser_args.value_or(""));
  if (!switches.hardware_acceleration) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  g_object_set_data(G_OBJECT(view_), "quelt-window", this);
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
  connect(view_, "create", on_create);

  const std::string url = config.url.find("://") != std::string::npos
                              ? config.url
                              : host_.content_scheme() + "://localhost/" + config.url;
  webkit_web_view_load_uri(view_, url.c_str());

  gtk_widget_show(GTK_WIDGET(view_));
  host_.window_built(label_, window_);
  if (visible) {
    gtk_widget_show(window_);
  }
  send_state();
  return {};
}

namespace {

void finish_scheme_request(WebKitURISchemeRequest* request, const ContentResponse& response) {
  GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  GObjectPtr<WebKitURISchemeResponse> answer(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(response.body.size())));
  webkit_uri_scheme_response_set_status(answer.get(), static_cast<guint>(response.status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) {
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
      webkit_uri_scheme_response_set_content_type(answer.get(), value.c_str());
    }
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(answer.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, answer.get());
}

void answer_scheme_request(WebKitURISchemeRequest* request, gpointer host_pointer) noexcept {
  auto* host = static_cast<GtkShellHost*>(host_pointer);
  // The request stays referenced until its response is finished on the main thread.
  auto held = std::shared_ptr<WebKitURISchemeRequest>(
      static_cast<WebKitURISchemeRequest*>(g_object_ref(request)), [](WebKitURISchemeRequest* r) {
        g_object_unref(r);
      });
  auto respond = [host, held](ContentResponse response) {
    host->post([held, response = std::move(response)] { finish_scheme_request(held.get(), response); });
  };
  try {
    host->answer_content_request(webkit_uri_scheme_request_get_uri(request), respond);
  } catch (...) {
    const std::string text = "internal error";
    respond(ContentResponse{500, {{"Content-Type", "text/plain"}}, {text.begin(), text.end()}});
  }
}

// Windows are found by label when a download event arrives: the window may be gone by then.
struct DownloadState {
  GtkShellHost* host = nullptr;
  std::string label;
  std::string url;
  std::optional<std::filesystem::path> destination;
  bool failed = false;
};

std::string label_of(WebKitDownload* download) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  auto* window = view != nullptr
                     ? static_cast<GtkWindowImpl*>(g_object_get_data(G_OBJECT(view), "quelt-window"))
                     : nullptr;
  return window != nullptr ? window->label() : std::string();
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) noexcept {
  auto* state = static_cast<DownloadState*>(data);
  DownloadEvent event;
  event.kind = DownloadEvent::Kind::kRequested;
  event.url = state->url;
  // Only a name is proposed: the window's handler decides the folder. Never an absolute path
  // of the page's making.
  event.destination = std::filesystem::path(suggested != nullptr ? suggested : "").relative_path();
  const bool proceed = state->host->download_event(state->label, event);
  // A destination the handler left relative would land in the working directory: refused.
  if (!proceed || !event.destination || !event.destination->is_absolute()) {
    webkit_download_cancel(download);
    return TRUE;
  }
  state->destination = event.destination;
  webkit_download_set_destination(download, event.destination->c_str());
  return TRUE;
}

void on_download_failed(WebKitDownload*, GError*, gpointer data) noexcept {
  static_cast<DownloadState*>(data)->failed = true;
}

// Every download ends here, also one that failed or was refused before it had a destination.
void on_download_finished(WebKitDownload*, gpointer data) noexcept {
  auto* state = static_cast<DownloadState*>(data);
  DownloadEvent event;
  event.kind = DownloadEvent::Kind::kFinished;
  event.url = state->url;
  event.destination = state->destination;
  event.success = !state->failed && state->destination.has_value();
  (void)state->host->download_event(state->label, event);
}

void free_download_state(gpointer data, GClosure*) noexcept { delete static_cast<DownloadState*>(data); }

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer host) noexcept {
  auto* state = new DownloadState;
  state->host = static_cast<GtkShellHost*>(host);
  WebKitURIRequest* request = webkit_download_get_request(download);
  const gchar* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  state->url = uri != nullptr ? uri : "";
  state->label = label_of(download);
  // The state lives as long as the download object: freed with the "finished" handler.
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), state);
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), state);
  g_signal_connect_data(download, "finished", G_CALLBACK(on_download_finished), state,
                        free_download_state, G_CONNECT_DEFAULT);
}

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

void free_posted(gpointer data) noexcept { delete static_cast<PostedTask*>(data); }

}  // namespace

GtkShellHost::GtkShellHost(std::string content_scheme, std::filesystem::path web_data_dir)
    : content_scheme_(std::move(content_scheme)), web_data_dir_(std::move(web_data_dir)) {}

void GtkShellHost::answer_content_request(const std::string& uri,
                                          std::function<void(ContentResponse)> respond) const {
  if (!content_) {
    const std::string text = "no content";
    respond(ContentResponse{500, {{"Content-Type", "text/plain"}}, {text.begin(), text.end()}});
    return;
  }
  content_(uri, std::move(respond));
}

GtkShellHost::~GtkShellHost() {
  if (web_context_ != nullptr) {
    g_object_unref(web_context_);
  }
}

Status GtkShellHost::start() {
  if (started_) {
    return {};
  }
  if (gtk_init_check(nullptr, nullptr) == FALSE) {
    return fail("cannot open the display", ErrorKind::kUnavailable);
  }
  (void)create_private_folder(web_data_dir_);
  const auto data_dir = (web_data_dir_ / "Default").string();
  const auto cache_dir = (web_data_dir_ / "Default" / "Code Cache").string();
  GObjectPtr<WebKitWebsiteDataManager> manager(webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
  auto* context = webkit_web_context_new_with_website_data_manager(manager.get());
  webkit_web_context_register_uri_scheme(context, content_scheme_.c_str(), answer_scheme_request, this,
                                         nullptr);
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), this);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, content_scheme_.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, content_scheme_.c_str());
  web_context_ = context;
  started_ = true;
  return {};
}

Result<std::shared_ptr<Window>> GtkShellHost::create_window(const WindowConfig& config,
                                                            WindowHandlers handlers, bool visible) {
  if (!started_) {
    return fail("the shell has not started", ErrorKind::kInternal);
  }
  const auto switches = translate_browser_switches(config.additional_browser_args.value_or(""));
  auto* context = static_cast<WebKitWebContext*>(web_context_);
  if (!switches.hardware_acceleration) {
    // Read by the web process when it starts: no GPU buffers in compatibility mode.
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", TRUE);
  }
  if (!switches.disk_cache) {
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  }
  auto window = std::make_shared<GtkWindowImpl>(*this, config.label, std::move(handlers));
  if (auto built = window->build(config, visible); !built) {
    return fail(std::move(built.error()));
  }
  windows_[config.label] = window;
  return std::shared_ptr<Window>(window);
}

void GtkShellHost::set_window_event_handler(std::function<void(Window&, WindowEvent&)> handler) {
  window_event_handler_ = std::move(handler);
}

void GtkShellHost::deliver_window_event(Window& window, WindowEvent& event) {
  if (window_event_handler_) {
    window_event_handler_(window, event);
  }
}

void GtkShellHost::window_destroyed(GtkWindowImpl& window) {
  const std::string label = window.label();
  // The last reference may be this map's; let GTK finish the signal before it goes.
  auto keep = windows_[label];
  windows_.erase(label);
  post([keep] {});
  if (label == "main") {
    exit(0);
  }
}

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

void GtkShellHost::set_page_call_handler(std::string invoke_key, std::function<bool(PageCall)> handler) {
  invoke_key_ = std::move(invoke_key);
  page_call_handler_ = std::move(handler);
}

bool GtkShellHost::download_event(const std::string& label, DownloadEvent& event) {
  auto found = windows_.find(label);
  return found == windows_.end() || found->second->download_event(event);
}

bool GtkShellHost::deliver_page_call(PageCall call) {
  return page_call_handler_ && page_call_handler_(std::move(call));
}

bool GtkShellHost::shows_own_page(GtkWindowImpl& window) {
  auto url = window.page_url();
  const std::string origin = content_scheme_ + "://localhost/";
  return url && url->rfind(origin, 0) == 0;
}

Status GtkShellHost::emit(std::string_view event, std::string_view payload_json, std::string_view target) {
  std::string event_json;
  json::append_string(event_json, event);
  const std::string script = event_dispatch_script(event_json, payload_json);
  for (auto& [label, window] : windows_) {
    if ((target.empty() || label == target) && shows_own_page(*window)) {
      (void)window->eval_script(script);
    }
  }
  return {};
}

void GtkShellHost::post(std::function<void()> task) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new PostedTask{std::move(task)}, free_posted);
}

}  // namespace quelt::platform::linux_adapter
