/*
 * Assembles the application's Context at startup from compiled-in constants and the embedded
 * assets. build_app_context fills the configuration first, including the main window and the
 * plugin settings, and then reads the deep-link schemes back out of those settings. The
 * development URL, the version and the command authority can each fail, and the first failure ends
 * the build with an error, so a Context is never handed out half filled. Only after these checks
 * are the parts moved into the Context.
 */
#include "context/context.hpp"

#include <array>
#include <string_view>
#include <utility>

#include "context/identity.hpp"

namespace quelt::context {

// Follows deep-link, desktop, schemes through the settings. A step that is absent or of the wrong
// JSON kind gives an empty list, not an error, so a caller cannot tell a malformed setting from
// one that was left out.
std::vector<std::string> deep_link_schemes(const PluginSettings& plugins) {
  std::vector<std::string> schemes;
  const auto plugin = plugins.find("deep-link");
  if (plugin == plugins.end() || !plugin->second.is_object()) {
    return schemes;
  }
  const auto desktop = plugin->second.find("desktop");
  if (desktop == plugin->second.end() || !desktop->is_object()) {
    return schemes;
  }
  const auto list = desktop->find("schemes");
  if (list == desktop->end() || !list->is_array()) {
    return schemes;
  }
  for (const auto& scheme : *list) {
    // Entries that are not strings are skipped and the rest keep their order: ["a", 5, "b"] gives
    // a and b. The check also matters because get<std::string>() throws on another kind.
    if (scheme.is_string()) {
      schemes.push_back(scheme.get<std::string>());
    }
  }
  return schemes;
}

std::string main_window_browser_args() {
  // The array's size is written out: a ninth switch without raising it fails to compile, while
  // removing one without lowering it leaves an empty view and a trailing space in the result.
  static constexpr std::array<std::string_view, 8> kSwitches = {
      "--disable-logging",
      "--disable-crash-reporter",
      "--no-first-run",
      "--disable-sync",
      "--disk-cache-size=0",
      "--disable-background-networking",
      "--disable-default-browser-check",
      "--disable-features=CalculateNativeWinOcclusion",
  };
  std::string args;
  for (auto item : kSwitches) {
    // The space goes in front of every switch but the first, so the line neither starts nor ends
    // with one.
    if (!args.empty()) {
      args += ' ';
    }
    args += item;
  }
  return args;
}

// Writes out even the values that are empty or false, so these settings do not depend on the
// defaults of WindowConfig. The fields that are reset hold no value, which is different from
// holding zero or an empty string.
platform::WindowConfig main_window_config() {
  platform::WindowConfig w;
  w.label = "main";
  w.create = false;  // the setup step creates it
  w.url = "index.html";
  w.user_agent.reset();
  w.drag_drop_enabled = false;
  w.center = true;
  w.x.reset();
  w.y.reset();
  // The opening size has to stay at or above the minimum set below it, 900 by 600.
  w.width = 1280;
  w.height = 860;
  w.min_width = 900;
  w.min_height = 600;
  w.max_width.reset();
  w.max_height.reset();
  w.prevent_overflow.reset();
  w.resizable = true;
  w.maximizable = true;
  w.minimizable = true;
  w.closable = true;
  w.title = std::string(kProductName);
  w.fullscreen = false;
  w.focus = true;
  w.focusable = true;
  w.transparent = false;
  w.maximized = false;
  w.visible = true;
  w.decorations = true;
  w.always_on_bottom = false;
  w.always_on_top = false;
  w.visible_on_all_workspaces = false;
  w.content_protected = false;
  w.skip_taskbar = false;
  w.window_classname.reset();
  w.no_redirection_bitmap = false;
  w.theme.reset();
  w.title_bar_style = platform::TitleBarStyle::kVisible;
  w.traffic_light_position.reset();
  w.hidden_title = false;
  w.accept_first_mouse = false;
  w.tabbing_identifier.reset();
  w.additional_browser_args = main_window_browser_args();
  w.shadow = true;
  w.window_effects.reset();
  w.incognito = false;
  w.parent.reset();
  w.proxy_url.reset();
  w.zoom_hotkeys_enabled = false;
  w.browser_extensions_enabled = false;
  w.use_https_scheme = false;
  w.devtools.reset();
  // Red, green and blue of 10 with full alpha: an opaque, almost black background.
  w.background_color = platform::RgbaColor{10, 10, 10, 255};
  w.background_throttling.reset();
  w.javascript_disabled = false;
  w.allow_link_preview = true;
  w.disable_input_accessory_view = false;
  w.data_directory.reset();
  w.data_store_identifier.reset();
  w.scroll_bar_style = platform::ScrollBarStyle::kDefault;
  w.limit_navigations_to_app_bound_domains = false;
  w.activity_name.reset();
  w.created_by_activity_name.reset();
  w.requested_by_scene_identifier.reset();
  w.general_autofill_enabled = true;
  return w;
}

Result<Context> build_app_context(EmbeddedAssetSet assets) {
  AppConfiguration config;
  config.product_name = std::string(kProductName);
  config.version = std::string(kVersion);
  config.identifier = std::string(kAppIdentifier);
  config.windows.push_back(main_window_config());
  config.security = build_security_settings();
  // The URL is a constant, yet parsing it can still fail after an edit. The error text then starts
  // with "development URL: " to show which value was at fault.
  auto dev_url = url::parse(kDevUrl);
  if (!dev_url) {
    return fail("development URL: " + dev_url.error().text, ErrorKind::kInternal);
  }
  config.build.dev_url = std::move(*dev_url);
  config.build.frontend_dist = std::string(kFrontendDist);
  config.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                         "icons/icon.ico", "icons/icon.icns"};
  // array() and object() fix the JSON kind explicitly; nlohmann::json would otherwise infer it
  // from the braces, where a list of pairs that start with a string becomes an object.
  auto schemes = nlohmann::json::array({std::string(kDeepLinkScheme)});
  auto desktop = nlohmann::json::object({{"schemes", std::move(schemes)}});
  config.plugins.emplace("deep-link", nlohmann::json::object({{"desktop", std::move(desktop)}}));
  config.plugins.emplace("shell", nlohmann::json::object({{"open", std::string(kShellOpenScope)}}));
  config.plugins.emplace(
      "updater",
      nlohmann::json::object({{"endpoints", nlohmann::json::array({std::string(kUpdateEndpoint)})},
                              {"pubkey", std::string(kUpdatePublicKey)}}));
  // Has to follow the emplace of "deep-link" above: run earlier, it would find no plugin entry and
  // leave the list empty. Reading the list back keeps it equal to what the plugin settings say.
  config.deep_link_schemes = deep_link_schemes(config.plugins);

  // The configuration keeps the version as text, while the package information needs it parsed, so
  // a malformed constant stops the build here.
  auto version = SemanticVersion::parse(kVersion);
  if (!version) {
    return fail(std::move(version.error()));
  }
  auto authority = build_command_authority();
  if (!authority) {
    return fail(std::move(authority.error()));
  }

  // `config` and the parsed parts are moved from here on and must not be read afterwards.
  Context context{
      .config = std::move(config),
      .package = {std::string(kProductName), std::move(*version), "", "",
                  std::string(kPackageName)},
      // This build carries no icon resource; windows open with the desktop's default.
      .default_window_icon = std::nullopt,
      .authority = std::move(*authority),
      .assets = std::make_unique<EmbeddedAssetProvider>(assets),
  };
  return context;
}

}  // namespace quelt::context
