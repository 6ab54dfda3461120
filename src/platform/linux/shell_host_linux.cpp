#include "platform/linux/shell_host_linux.hpp"

#include <webkit2/webkit2.h>

#include "context/identity.hpp"
#include "platform/linux/browser_switches_linux.hpp"
#include "platform/linux/window_linux.hpp"

namespace quelt::platform::linux_adapter {

GtkShellHost::GtkShellHost(std::string content_scheme, std::filesystem::path web_data_dir,
                           std::filesystem::path web_extension_dir)
    : content_scheme_(std::move(content_scheme)),
      web_data_dir_(std::move(web_data_dir)),
      web_extension_dir_(std::move(web_extension_dir)) {}

GtkShellHost::~GtkShellHost() = default;

Result<std::shared_ptr<Window>> GtkShellHost::create_window(const WindowConfig& config,
                                                            WindowHandlers handlers, bool visible) {
  if (!started_) {
    return fail("the shell has not started", ErrorKind::kInternal);
  }
  const auto switches = translate_browser_switches(config.additional_browser_args.value_or(""));
  auto* context = static_cast<WebKitWebContext*>(web_context());
  // Compatibility mode's renderer switch is no business of the window: the composition root
  // decides it once from the marker, before any thread runs (set_compat_renderer_environment).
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

void* GtkShellHost::web_view_of(const std::string& label) const {
  const auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : found->second->web_view();
}

std::vector<std::string> GtkShellHost::own_pages() const {
  std::vector<std::string> prefixes{content_scheme_ + "://localhost/"};
  if (context::kDevelopmentBuild) {
    prefixes.emplace_back(context::kDevUrl);
  }
  return prefixes;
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

void GtkShellHost::set_page_call_handler(std::string invoke_key,
                                         std::function<bool(PageCall)> handler) {
  invoke_key_ = std::move(invoke_key);
  page_call_handler_ = std::move(handler);
}

bool GtkShellHost::deliver_page_call(PageCall call) {
  return page_call_handler_ && page_call_handler_(std::move(call));
}

bool GtkShellHost::download_event(const std::string& label, DownloadEvent& event) {
  auto found = windows_.find(label);
  return found == windows_.end() || found->second->download_event(event);
}

void GtkShellHost::answer_content_request(const std::string& uri,
                                          std::function<void(ContentResponse)> respond) const {
  if (!content_) {
    const std::string text = "no content";
    respond(ContentResponse{500, {{"Content-Type", "text/plain"}}, {text.begin(), text.end()}});
    return;
  }
  content_(uri, std::move(respond));
}

}  // namespace quelt::platform::linux_adapter
