/*
 * Builds the content security policy as a table of directives, fits it to the platform and turns
 * it into text. content_security_policy copies the table's views into owning CspDirective values
 * and hands them to write_policy; build_security_settings wraps that text in the settings.
 * parse_policy goes the other way, from text back to the same list type. Nothing is cached or
 * shared, so each call builds its result afresh.
 */
#include "context/security.hpp"

#include <string_view>
#include <vector>

namespace quelt::context {
namespace {

// Hosts of the service and of the outside providers the page talks to. Every name lies under
// the reserved .invalid domain, so the program never reaches someone else's server by accident.
constexpr std::string_view kServiceWebApp = "https://mail.quelt.invalid";
constexpr std::string_view kServiceSubdomains = "https://*.quelt.invalid";
constexpr std::string_view kCaptcha = "https://challenges.captcha.invalid";
constexpr std::string_view kPaymentScript = "https://js.payments.invalid";
constexpr std::string_view kPaymentHooks = "https://hooks.payments.invalid";
constexpr std::string_view kPaymentApi = "https://api.payments.invalid";
constexpr std::string_view kPaymentNetworkHost = "https://m.paynetwork.invalid";
constexpr std::string_view kPaymentFurtherFirst = "https://assets.payments.invalid";
constexpr std::string_view kPaymentFurtherSecond = "https://telemetry.payments.invalid";
constexpr std::string_view kPaymentNetworkSubdomains = "https://*.paynetwork.invalid";
constexpr std::string_view kOnionFirst =
    "http://queltmailfirstonionhostxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx.onion";
constexpr std::string_view kOnionSecond =
    "http://queltmailsecondonionhostxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx.onion";
// The pseudo-host through which a shell on another platform receives command calls.
constexpr std::string_view kCommandChannel = "http://ipc.localhost";

// Holds views, not copies: the names and sources in the table are string literals or constants,
// which live as long as the program.
struct DirectiveSpec {
  std::string_view name;
  std::vector<std::string_view> sources;
};

std::vector<DirectiveSpec> policy_directives(PolicyPlatform platform) {
  std::vector<DirectiveSpec> directives{
      {"default-src", {"'self'"}},
      {"script-src", {"'self'", "'wasm-unsafe-eval'", kCaptcha, kPaymentScript}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"img-src", {"'self'", "data:", "blob:", "cid:", kServiceWebApp}},
      {"font-src", {"'self'", "data:", "blob:", kServiceWebApp}},
      {"connect-src",
       {"'self'", "ipc:", kCommandChannel, kServiceSubdomains, kCaptcha, kPaymentApi,
        kPaymentNetworkHost, kPaymentFurtherFirst, kPaymentFurtherSecond, kPaymentNetworkSubdomains,
        kOnionFirst, kOnionSecond}},
      {"frame-src",
       {kCaptcha, kPaymentScript, kPaymentHooks, kPaymentNetworkHost, kPaymentNetworkSubdomains}},
      {"media-src", {"'self'", "blob:", "data:"}},
      {"object-src", {"'none'"}},
      {"base-uri", {"'self'"}},
      {"form-action", {"'self'", kPaymentScript, kPaymentHooks}},
      {"frame-ancestors", {"'none'"}},
      {"worker-src", {"'self'", "blob:"}},
  };
  // The command channel is the one source that depends on the platform. It stands in connect-src
  // alone, so for the other directives the erase finds nothing; the sources that remain keep their
  // order, and "ipc:" stays on both platforms.
  if (platform != PolicyPlatform::kWindows) {
    for (auto& directive : directives) {
      std::erase(directive.sources, kCommandChannel);
    }
  }
  return directives;
}

// Tab, newline, form feed, carriage return and space part words; a vertical tab counts as part of
// a word.
constexpr bool is_policy_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

}  // namespace

std::string content_security_policy(PolicyPlatform platform) {
  std::vector<CspDirective> policy;
  for (const auto& spec : policy_directives(platform)) {
    policy.push_back({std::string(spec.name), {spec.sources.begin(), spec.sources.end()}});
  }
  return write_policy(policy);
}

SecuritySettings build_security_settings(PolicyPlatform platform) {
  SecuritySettings settings;
  settings.csp = content_security_policy(platform);
  // style-src relies on 'unsafe-inline', which browsers ignore once a nonce or hash stands in the
  // same directive. Extending it would therefore block the inline styles it is meant to allow.
  settings.preserved_directives = {"style-src"};
  return settings;
}

std::vector<CspDirective> parse_policy(std::string_view text) {
  std::vector<CspDirective> policy;
  while (!text.empty()) {
    const auto end = text.find(';');
    std::string_view part = text.substr(0, end);
    // Without a further ";" the part is the whole remainder and the text becomes empty, which ends
    // the loop. A closing ";" likewise leaves nothing to read.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);

    // The first word names the directive, the rest are its sources.
    CspDirective directive;
    bool named = false;
    std::size_t at = 0;
    // Each pass skips spaces, then takes one word. After trailing spaces stop equals at, so no
    // empty word is stored and the loop ends.
    while (at < part.size()) {
      while (at < part.size() && is_policy_space(part[at])) {
        ++at;
      }
      std::size_t stop = at;
      while (stop < part.size() && !is_policy_space(part[stop])) {
        ++stop;
      }
      if (stop > at) {
        const std::string_view word = part.substr(at, stop - at);
        if (named) {
          directive.sources.emplace_back(word);
        } else {
          directive.name.assign(word);
          named = true;
        }
      }
      at = stop;
    }
    if (!named) {
      continue;
    }
    // A repeated name is dropped with its sources, not merged: "img-src data:;; img-src blob:"
    // gives one img-src directive with data: as its sole source.
    bool seen = false;
    for (const auto& earlier : policy) {
      seen = seen || earlier.name == directive.name;
    }
    if (!seen) {
      policy.push_back(std::move(directive));
    }
  }
  return policy;
}

// The first loop only sizes the buffer. It counts a separator for the first directive too, so it
// reserves two characters more than needed: "a b; c" has 6 characters and reserves 8. Names and
// sources are written as they are, so a ";" inside one would split it when parsed again.
std::string write_policy(const std::vector<CspDirective>& policy) {
  std::size_t length = 0;
  for (const auto& directive : policy) {
    length += directive.name.size() + 2;
    for (const auto& source : directive.sources) {
      length += source.size() + 1;
    }
  }
  std::string text;
  text.reserve(length);
  for (const auto& directive : policy) {
    // Empty text stands for "first directive", which holds as long as the first directive has a
    // name.
    if (!text.empty()) {
      text += "; ";
    }
    text += directive.name;
    for (const auto& source : directive.sources) {
      text += ' ';
      text += source;
    }
  }
  return text;
}

}  // namespace quelt::context
