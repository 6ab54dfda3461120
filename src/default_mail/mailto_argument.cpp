/*
 * Finds a mailto link among the program's arguments, checks it and holds it until the page
 * collects it. A link is accepted or refused whole; apart from trimming at the ends it is never
 * rewritten. Delivery queues the link first and then signals a visible window, and the page drains
 * the queue with take_all.
 */
#include "default_mail/mailto_argument.hpp"

#include "util/utf8.hpp"

namespace quelt::default_mail {
namespace {

// The seven bytes of "mailto:" and at least one more.
constexpr std::size_t kMinLinkBytes = 8;
constexpr std::size_t kMaxLinkBytes = 16384;

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Control characters (C0, DEL, C1) and white space anywhere make the link unusable.
bool has_forbidden_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte <= 0x20 || byte == 0x7F) return true;
    // In UTF-8, C2 85 is U+0085 and is refused, while C2 A9 is U+00A9 and passes.
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0xA0) return true;  // U+0080..U+009F, U+00A0
    }
    // Other white space: U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
    if (byte == 0xE1 && text.substr(i, 3) == "\xE1\x9A\x80") return true;
    if (byte == 0xE2 && i + 2 < text.size()) {
      const auto b1 = static_cast<unsigned char>(text[i + 1]);
      const auto b2 = static_cast<unsigned char>(text[i + 2]);
      // For example E2 80 A8 is U+2028 and is refused, while the dash E2 80 93 passes.
      if (b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) {
        return true;
      }
      if (b1 == 0x81 && b2 == 0x9F) return true;
    }
    if (byte == 0xE3 && text.substr(i, 3) == "\xE3\x80\x80") return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> parse_mailto_argument(std::string_view argument) {
  if (!utf8::is_valid(argument)) {
    return std::nullopt;
  }
  const std::string_view link = utf8::trim(argument);
  // Measured after trimming; the lower limit also keeps link[i] in range in the prefix loop below.
  if (link.size() < kMinLinkBytes || link.size() > kMaxLinkBytes) {
    return std::nullopt;
  }
  constexpr std::string_view kPrefix = "mailto:";
  for (std::size_t i = 0; i < kPrefix.size(); ++i) {
    if (ascii_lower(link[i]) != kPrefix[i]) {
      return std::nullopt;
    }
  }
  if (has_forbidden_character(link)) {
    return std::nullopt;
  }
  return std::string(link);
}

std::optional<std::string> find_mailto_argument(const std::vector<platform::OsString>& args) {
  // Starts at 1 to skip the program's own name; the first usable link wins.
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (auto link = parse_mailto_argument(args[i])) {
      return link;
    }
  }
  return std::nullopt;
}

void PendingMailto::push(std::string link) {
  auto locked = links.lock();
  if (!locked) {
    return;
  }
  // Drops the oldest links first, so the queue holds at most kMaxPendingMailto after the push.
  while ((*locked)->size() >= kMaxPendingMailto) {
    (*locked)->pop_front();
  }
  (*locked)->push_back(std::move(link));
}

std::vector<std::string> PendingMailto::take_all() {
  page_asked = true;
  auto locked = links.lock();
  if (!locked) {
    return {};
  }
  // Copied and cleared under one lock, so a link pushed meanwhile goes into the next batch and
  // none is returned twice.
  std::vector<std::string> taken((*locked)->begin(), (*locked)->end());
  (*locked)->clear();
  return taken;
}

void deliver_mailto(shell::App& app, std::string link, bool window_visible) {
  // Queued before the event, which carries no link itself, so a page that reacts at once already
  // finds it.
  if (auto* pending = app.state<PendingMailto>()) {
    pending->push(std::move(link));
  }
  if (window_visible) {
    (void)app.platform().shell.emit(kMailtoActivatedEvent, "null", "");
  }
}

}  // namespace quelt::default_mail
