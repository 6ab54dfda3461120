#pragma once
// The record a window is built from: one member per configuration key, in the keys' declared
// order (the camelCase key is noted where the member name differs from it). Plain data; the
// compiled-in configuration fills it, the window builder reads it. Keys that concern other
// platforms are carried with their values and ignored by shells that have no use for them.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quelt::platform {

struct RgbaColor {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  std::uint8_t alpha = 255;
  friend bool operator==(const RgbaColor&, const RgbaColor&) = default;
};

struct LogicalPosition {
  double x = 0;
  double y = 0;
  friend bool operator==(const LogicalPosition&, const LogicalPosition&) = default;
};

// The space kept free around a window that must not overflow the screen.
struct OverflowMargin {
  double width = 0;
  double height = 0;
  friend bool operator==(const OverflowMargin&, const OverflowMargin&) = default;
};

enum class ColorTheme { kLight, kDark };
enum class TitleBarStyle { kVisible, kTransparent, kOverlay };
enum class ScrollBarStyle { kDefault, kFluentOverlay };
enum class BackgroundThrottling { kDisabled, kSuspend, kThrottle };

// Platform window effects (blur, acrylic and the like), by name.
struct WindowEffects {
  std::vector<std::string> effects;
  std::optional<double> radius;
  std::optional<RgbaColor> color;
  friend bool operator==(const WindowEffects&, const WindowEffects&) = default;
};

struct WindowConfig {
  std::string label = "main";             // 1
  bool create = true;                     // 2
  std::string url = "index.html";         // 3 (relative page or absolute URL)
  std::optional<std::string> user_agent;  // 4 userAgent
  bool drag_drop_enabled = true;          // 5 dragDropEnabled
  bool center = false;                    // 6
  std::optional<double> x;                // 7
  std::optional<double> y;                // 8
  double width = 800;                     // 9
  double height = 600;                    // 10
  std::optional<double> min_width;        // 11 minWidth
  std::optional<double> min_height;       // 12 minHeight
  std::optional<double> max_width;        // 13 maxWidth
  std::optional<double> max_height;       // 14 maxHeight
  std::optional<std::variant<bool, OverflowMargin>> prevent_overflow;  // 15 preventOverflow
  bool resizable = true;                                               // 16
  bool maximizable = true;                                             // 17
  bool minimizable = true;                                             // 18
  bool closable = true;                                                // 19
  std::string title;                                                   // 20
  bool fullscreen = false;                                             // 21
  bool focus = true;                                                   // 22
  bool focusable = true;                                               // 23
  bool transparent = false;                                            // 24
  bool maximized = false;                                              // 25
  bool visible = true;                                                 // 26
  bool decorations = true;                                             // 27
  bool always_on_bottom = false;                                       // 28 alwaysOnBottom
  bool always_on_top = false;                                          // 29 alwaysOnTop
  bool visible_on_all_workspaces = false;                              // 30 visibleOnAllWorkspaces
  bool content_protected = false;                                      // 31 contentProtected
  bool skip_taskbar = false;                                           // 32 skipTaskbar
  std::optional<std::string> window_classname;                         // 33 windowClassname
  bool no_redirection_bitmap = false;                                  // 34 noRedirectionBitmap
  std::optional<ColorTheme> theme;                                     // 35
  TitleBarStyle title_bar_style = TitleBarStyle::kVisible;             // 36 titleBarStyle
  std::optional<LogicalPosition> traffic_light_position;               // 37 trafficLightPosition
  bool hidden_title = false;                                           // 38 hiddenTitle
  bool accept_first_mouse = false;                                     // 39 acceptFirstMouse
  std::optional<std::string> tabbing_identifier;                       // 40 tabbingIdentifier
  std::optional<std::string> additional_browser_args;                  // 41 additionalBrowserArgs
  bool shadow = true;                                                  // 42
  std::optional<WindowEffects> window_effects;                         // 43 windowEffects
  bool incognito = false;                                              // 44
  std::optional<std::string> parent;                                   // 45 (a window label)
  std::optional<std::string> proxy_url;                                // 46 proxyUrl
  bool zoom_hotkeys_enabled = false;                                   // 47 zoomHotkeysEnabled
  bool browser_extensions_enabled = false;                    // 48 browserExtensionsEnabled
  bool use_https_scheme = false;                              // 49 useHttpsScheme
  std::optional<bool> devtools;                               // 50
  std::optional<RgbaColor> background_color;                  // 51 backgroundColor
  std::optional<BackgroundThrottling> background_throttling;  // 52 backgroundThrottling
  bool javascript_disabled = false;                           // 53 javascriptDisabled
  bool allow_link_preview = true;                             // 54 allowLinkPreview
  bool disable_input_accessory_view = false;                  // 55 disableInputAccessoryView
  std::optional<std::filesystem::path> data_directory;        // 56 dataDirectory
  std::optional<std::array<std::uint8_t, 16>> data_store_identifier;  // 57 dataStoreIdentifier
  ScrollBarStyle scroll_bar_style = ScrollBarStyle::kDefault;         // 58 scrollBarStyle
  bool limit_navigations_to_app_bound_domains = false;                // 59
  std::optional<std::string> activity_name;                           // 60 activityName
  std::optional<std::string> created_by_activity_name;                // 61 createdByActivityName
  std::optional<std::string> requested_by_scene_identifier;  // 62 requestedBySceneIdentifier
  bool general_autofill_enabled = true;                      // 63 generalAutofillEnabled

  friend bool operator==(const WindowConfig&, const WindowConfig&) = default;
};

}  // namespace quelt::platform
