#pragma once
// The application context: everything compiled into the program that start-up hands to the
// application build. No configuration file is read at run time.
//
// Built once by build_app_context on the context thread, moved (never shared) to the main
// thread, changed there once (the compatibility-mode browser switches of "main"), then moved
// into the application, which owns it for the life of the process. Move-only.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "context/command_authority.hpp"
#include "context/embedded_assets.hpp"
#include "context/security.hpp"
#include "context/semantic_version.hpp"
#include "platform/window_config.hpp"
#include "url/url.hpp"
#include "util/result.hpp"

namespace quelt::context {

struct BuildSettings {
  // The development server (always present in a built context); counts as the application's
  // own content only in development builds.
  std::optional<url::Url> dev_url;
  // Where the web build lies that the embedded asset set was made from.
  std::string frontend_dist;
};

struct BundleSettings {
  std::vector<std::string> icons;
};

// A facility's plugin identifier to its settings; key order carries no meaning.
using PluginSettings = std::map<std::string, nlohmann::json, std::less<>>;

struct AppConfiguration {
  std::string product_name;
  std::string version;
  std::string identifier;
  // Exactly one window, "main".
  std::vector<platform::WindowConfig> windows;
  SecuritySettings security;
  BuildSettings build;
  BundleSettings bundle;
  PluginSettings plugins;
  // The URL schemes the deep-link facility registers: those of plugins["deep-link"], taken
  // from there when the context is built.
  std::vector<std::string> deep_link_schemes;
};

struct PackageMetadata {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

struct Context {
  AppConfiguration config;
  PackageMetadata package;
  // Absent when the program's icon cannot be loaded; windows then open without one.
  std::optional<RgbaImage> default_window_icon;
  CommandAuthority authority;
  // Never null; the empty default answers "absent" for every key.
  std::unique_ptr<AssetProvider> assets =
      std::make_unique<EmbeddedAssetProvider>(EmbeddedAssetSet{});
};

// The open-scope pattern of the shell facility: the targets it may open with the system handler.
inline constexpr std::string_view kShellOpenScope =
    R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)|(quelt-mail://\w+)|(ms-settings:\w+)|(x-apple\.systempreferences:\w+)).+)";

// The eight extra switches of the main window's web view, joined by single spaces.
std::string main_window_browser_args();

// The compiled-in configuration of the main window.
platform::WindowConfig main_window_config();

// Builds the context around `assets` (the program passes web_assets::embedded_asset_set()).
// Without a set the context serves nothing: every content request then fails with
// "asset not found: ...". Runs once, on the context thread; fails only when a compiled-in
// constant does not parse, which start-up answers with exit code 101.
Result<Context> build_app_context(EmbeddedAssetSet assets = {});

// The URL schemes listed under "desktop"."schemes" of the "deep-link" plugin settings.
std::vector<std::string> deep_link_schemes(const PluginSettings& plugins);

}  // namespace quelt::context
