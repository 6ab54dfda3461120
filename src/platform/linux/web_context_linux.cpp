// The web context every window shares: the web view's data folders inside the data folder, the
// application's content scheme, the page channel's web-process extension and the download
// watch.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/linux/app_identity_linux.hpp"
#include "platform/linux/automation_linux.hpp"
#include "platform/linux/content_scheme_linux.hpp"
#include "platform/linux/downloads_linux.hpp"
#include "platform/linux/page_messages_linux.hpp"
#include "platform/linux/probe_hooks_linux.hpp"
#include "platform/linux/shell_host_linux.hpp"
#include "util/atomic_file.hpp"

namespace quelt::platform::linux_adapter {

namespace {

// Just before a web process starts: what the extension needs to know.
void on_initialize_web_extensions(WebKitWebContext* context, gpointer data) noexcept {
  const auto& host = *static_cast<const GtkShellHost*>(data);
  GVariantBuilder prefixes;
  g_variant_builder_init(&prefixes, G_VARIANT_TYPE_STRING_ARRAY);
  for (const auto& prefix : host.own_pages()) {
    g_variant_builder_add(&prefixes, "s", prefix.c_str());
  }
  webkit_web_context_set_web_extensions_initialization_user_data(
      context, g_variant_new(kInitialisationFormat, host.invoke_key().c_str(), &prefixes));
}

}  // namespace

Status GtkShellHost::start() {
  if (started_) {
    return {};
  }
  std::error_code ec;
  if (!std::filesystem::is_regular_file(web_extension_dir_ / kWebExtensionFile, ec)) {
    // Without it no page could reach the program: better a clear failure than a blank window.
    return fail("the page bridge is missing: " + (web_extension_dir_ / kWebExtensionFile).string(),
                ErrorKind::kUnavailable);
  }
  if (gtk_init_check(nullptr, nullptr) == FALSE) {
    return fail("cannot open the display", ErrorKind::kUnavailable);
  }
  apply_toolkit_identity();
  GObjectPtr<WebKitWebsiteDataManager> manager;
  if (web_data_dir_.is_absolute()) {
    (void)create_private_folder(web_data_dir_);
    const auto data_dir = (web_data_dir_ / "Default").string();
    const auto cache_dir = (web_data_dir_ / "Default" / "Code Cache").string();
    manager.reset(webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                  "base-cache-directory", cache_dir.c_str(),
                                                  nullptr));
  } else {
    // No usable data folder: the web view keeps its data in memory, never in the folder the
    // program happened to be started from.
    manager.reset(webkit_website_data_manager_new_ephemeral());
  }
  GObjectPtr<WebKitWebContext> context(
      webkit_web_context_new_with_website_data_manager(manager.get()));
  // Before any web process exists: WebKit refuses the change afterwards.
  const bool sandboxed = web_sandbox_ && web_sandbox_();
  webkit_web_context_set_sandbox_enabled(context.get(), sandboxed ? TRUE : FALSE);
  // Named before any web process exists, so that the sandbox can mount the folder.
  webkit_web_context_set_web_extensions_directory(context.get(), web_extension_dir_.c_str());
  g_signal_connect(context.get(), "initialize-web-extensions",
                   G_CALLBACK(on_initialize_web_extensions), this);
  register_content_scheme(context.get(), content_scheme_.c_str(), *this);
  apply_loopback_route(*this, context.get(), manager.get());
  watch_downloads(context.get(), *this);
  if (automation_allowed_) {
    allow_automation(*this, context.get());
  }
  web_context_.reset(G_OBJECT(context.release()));
  started_ = true;
  return {};
}

}  // namespace quelt::platform::linux_adapter
