#include "navigation/navigation_policy.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "util/json_write.hpp"

namespace quelt::navigation {
namespace {

// The page, asset and command-channel schemes of the shell come after "about" and "blob".
constexpr std::array<std::string_view, 5> kInternalSchemes = {"about", "blob", "quelt-app", "asset",
                                                              "ipc"};
constexpr std::array<std::string_view, 4> kExternalLinkSchemes = {"http", "https", "mailto", "quelt"};

// The service's web application, the captcha provider's challenge host, then the payment
// provider's script, hooks, API, checkout, billing-portal and payment-method redirect hosts,
// two further hosts of its main domain and one host of its separate network domain.
constexpr std::array<std::string_view, 11> kOutsideHosts = {
    "mail.quelt.invalid",         "challenges.captcha.invalid",    "js.payments.invalid",
    "hooks.payments.invalid",     "api.payments.invalid",          "checkout.payments.invalid",
    "billing.payments.invalid",   "pm-redirects.payments.invalid", "assets.payments.invalid",
    "telemetry.payments.invalid", "m.paynetwork.invalid"};
// The Windows shell reaches its page, asset and command-channel schemes through these.
constexpr std::array<std::string_view, 3> kWindowsLocalPseudoHosts = {
    "quelt-app.localhost", "asset.localhost", "ipc.localhost"};

template <std::size_t N, std::size_t M>
constexpr std::array<std::string_view, N + M> join(const std::array<std::string_view, N>& first,
                                                   const std::array<std::string_view, M>& second) {
  std::array<std::string_view, N + M> out{};
  std::copy(first.begin(), first.end(), out.begin());
  std::copy(second.begin(), second.end(), out.begin() + N);
  return out;
}

constexpr auto kWindowsInternalHosts = join(kWindowsLocalPseudoHosts, kOutsideHosts);
static_assert(kWindowsInternalHosts.size() == 14);

constexpr std::array<std::string_view, 2> kInternalOnionHosts = {
    "queltmailwebapplicationonionservicehostnumberoneaaaaaaaa.onion",
    "queltmailwebapplicationonionservicehostnumbertwoaaaaaaaa.onion"};
// Every sub-host of the payment script host, and the whole payment network domain.
constexpr std::array<std::string_view, 2> kInternalHostSuffixes = {".js.payments.invalid",
                                                                   ".paynetwork.invalid"};

const NavigationLists kDesktopLists{kInternalSchemes, kOutsideHosts, kInternalOnionHosts,
                                    kInternalHostSuffixes, kExternalLinkSchemes};
const NavigationLists kWindowsLists{kInternalSchemes, kWindowsInternalHosts, kInternalOnionHosts,
                                    kInternalHostSuffixes, kExternalLinkSchemes};

bool contains(std::span<const std::string_view> list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

void report_link(platform::ShellHost& shell, const url::Url& url) {
  // Nothing to do when the page cannot be told: the link is refused either way.
  (void)shell.emit(kLinkActivatedEvent, json::string(url.href()), "");
}

// A host name as a literal inside the engine's regular expressions (a subset without
// alternation): every character that is not a letter, digit or hyphen is escaped.
std::string pattern_literal(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!plain) out += '\\';
    out += c;
  }
  return out;
}

// One top-frame document rule; `action` is "block" or "ignore-previous-rules".
void append_rule(std::string& out, std::string_view filter, std::string_view action) {
  if (out.size() > 1) out += ',';
  out += R"({"trigger":{"url-filter":)";
  json::append_string(out, filter);
  out += R"(,"resource-type":["document"],"load-context":["top-frame"]},"action":{"type":)";
  json::append_string(out, action);
  out += "}}";
}

// The start of an http(s) address up to its host; user information may come before it.
constexpr std::string_view kHttpStart = "^https?://([^/?#@]*@)?";
// What follows a whole host: a port or the path (the engine writes "/" for an empty path).
constexpr std::string_view kHostEnd = "[:/]";

}  // namespace

const NavigationLists& desktop_navigation_lists() { return kDesktopLists; }
const NavigationLists& windows_navigation_lists() { return kWindowsLists; }

bool is_internal_url(const url::Url& url, const NavigationLists& lists) {
  if (contains(lists.internal_schemes, url.scheme())) {
    return true;
  }
  if (url.scheme() != "http" && url.scheme() != "https") {
    return false;
  }
  if (!url.has_host()) {
    return false;
  }
  const std::string host = ascii_lower(url.hostname());
  if (contains(lists.internal_hosts, host) || contains(lists.internal_onion_hosts, host)) {
    return true;
  }
  return std::any_of(lists.internal_host_suffixes.begin(), lists.internal_host_suffixes.end(),
                     [&](std::string_view suffix) { return host.ends_with(suffix); });
}

bool is_external_link(const url::Url& url, const NavigationLists& lists) {
  return contains(lists.external_link_schemes, url.scheme());
}

bool on_navigation(platform::ShellHost& shell, const url::Url& url, const NavigationLists& lists) {
  if (is_internal_url(url, lists)) {
    return true;
  }
  if (is_external_link(url, lists)) {
    report_link(shell, url);
  }
  return false;
}

void on_new_window(platform::ShellHost& shell, const url::Url& url, const NavigationLists& lists) {
  if (is_external_link(url, lists)) {
    report_link(shell, url);
  }
}

std::string main_frame_rules(const NavigationLists& lists) {
  std::string out = "[";
  append_rule(out, ".*", "block");
  for (const std::string_view scheme : lists.internal_schemes) {
    append_rule(out, "^" + pattern_literal(scheme) + ":", "ignore-previous-rules");
  }
  for (const auto& hosts : {lists.internal_hosts, lists.internal_onion_hosts}) {
    for (const std::string_view host : hosts) {
      append_rule(out, std::string(kHttpStart) + pattern_literal(host) + std::string(kHostEnd),
                  "ignore-previous-rules");
    }
  }
  for (const std::string_view suffix : lists.internal_host_suffixes) {
    append_rule(out,
                std::string(kHttpStart) + "[^/?#@:]*" + pattern_literal(suffix) + std::string(kHostEnd),
                "ignore-previous-rules");
  }
  out += ']';
  return out;
}

void install_navigation_handlers(platform::WindowHandlers& handlers, platform::ShellHost& shell,
                                 const NavigationLists& lists) {
  handlers.main_frame_rules = main_frame_rules(lists);
  handlers.on_navigation = [&shell, &lists](const std::string& text) {
    auto url = url::parse(text);
    return url && on_navigation(shell, *url, lists);
  };
  handlers.on_new_window = [&shell, &lists](const std::string& text) {
    if (auto url = url::parse(text)) {
      on_new_window(shell, *url, lists);
    }
  };
}

}  // namespace quelt::navigation
