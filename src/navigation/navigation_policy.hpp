#pragma once
// What the main window's web view may show, and what happens to every other link.
//
// The web view shows only the embedded application and the few outside pages it embeds or
// opens in place (the service's web application, the captcha and payment providers). Any
// other link is reported to the page as "quelt://link-activated" and never followed; no
// second window is ever opened. All functions run on the main thread and never block.

#include <span>
#include <string>
#include <string_view>

#include "platform/shell_host.hpp"
#include "platform/window.hpp"
#include "url/url.hpp"

namespace quelt::navigation {

inline constexpr std::string_view kLinkActivatedEvent = "quelt://link-activated";

// The fixed lists one desktop shell navigates by; compared byte for byte against the
// normalised parts of a parsed URL.
struct NavigationLists {
  std::span<const std::string_view> internal_schemes;
  std::span<const std::string_view> internal_hosts;
  std::span<const std::string_view> internal_onion_hosts;
  std::span<const std::string_view> internal_host_suffixes;
  std::span<const std::string_view> external_link_schemes;
};

// This shell's lists. The page origin is quelt-app://localhost; the http(s) "*.localhost"
// pseudo-hosts of the Windows shell are left out, since here they would reach a real loopback
// server.
const NavigationLists& desktop_navigation_lists();
// The Windows shell's lists, kept as data for a Windows adapter: the same as above plus the
// three local pseudo-hosts of the page, asset and command-channel schemes.
const NavigationLists& windows_navigation_lists();

// Whether the web view may show `url`: an internal scheme, or http(s) on an internal host.
bool is_internal_url(const url::Url& url, const NavigationLists& lists = desktop_navigation_lists());
// Whether `url` is a link the page may be told about (http, https, mailto, quelt).
bool is_external_link(const url::Url& url, const NavigationLists& lists = desktop_navigation_lists());

// The navigation guard: true lets the navigation proceed. An outside link is reported to
// the page instead; a failed emission is ignored.
bool on_navigation(platform::ShellHost& shell, const url::Url& url,
                   const NavigationLists& lists = desktop_navigation_lists());
// A request for a new window: reports an outside link; the window is always denied.
void on_new_window(platform::ShellHost& shell, const url::Url& url,
                   const NavigationLists& lists = desktop_navigation_lists());

// The main frame's allowed addresses as content-blocker rules (JSON, the web engine's format):
// every top-frame document load is blocked, then each internal scheme and http(s) host is let
// through again. A blocked load never sends its request; it fails and is put to on_navigation,
// which reports an outside link. The rules only ever allow what is_internal_url allows.
std::string main_frame_rules(const NavigationLists& lists = desktop_navigation_lists());

// Sets the navigation and new-window handlers of a window's handler set. They parse the URL
// the web view reports; one that does not parse is refused without an event. `shell` and
// `lists` must outlive the window (the built-in lists live for the whole program).
// Also hands the window the main frame's rules (main_frame_rules).
void install_navigation_handlers(platform::WindowHandlers& handlers, platform::ShellHost& shell,
                                 const NavigationLists& lists = desktop_navigation_lists());

}  // namespace quelt::navigation
