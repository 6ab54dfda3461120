/*
 * Sorts a command-line argument into three outcomes (no notification, one without an id, one with
 * an id) and holds an accepted id until the page takes it. The parsing functions keep no state;
 * what is shared is PendingNotificationOpen, guarded by its lock. deliver_notification_open stores
 * the id before it emits the event, so a page that answers the event by asking finds the id
 * already waiting.
 */
#include "mail_notification/notification_argument.hpp"

#include "util/utf8.hpp"

namespace quelt::mail_notification {
namespace {

constexpr std::string_view kPrefix = "quelt://notification/open";
constexpr std::size_t kMaxArgumentBytes = 256;
constexpr std::size_t kMaxEmailIdBytes = 128;

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool id_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

}  // namespace

std::optional<std::string> validate_email_id(std::string_view text) {
  if (text.empty() || text.size() > kMaxEmailIdBytes) {
    return std::nullopt;
  }
  for (char c : text) {
    if (!id_byte(c)) return std::nullopt;
  }
  return std::string(text);
}

NotificationArgument parse_notification_argument(std::string_view argument) {
  using Kind = NotificationArgument::Kind;
  if (!utf8::is_valid(argument)) {
    return {};
  }
  std::string_view rest = utf8::trim(argument);
  while (!rest.empty() && rest.back() == '/') {
    rest.remove_suffix(1);
  }
  // The lower bound keeps rest[i] in range in the prefix loop.
  if (rest.size() > kMaxArgumentBytes || rest.size() < kPrefix.size()) {
    return {};
  }
  for (std::size_t i = 0; i < kPrefix.size(); ++i) {
    if (ascii_lower(rest[i]) != kPrefix[i]) return {};
  }
  rest.remove_prefix(kPrefix.size());
  if (!rest.empty() && rest.front() == '/') {
    rest.remove_prefix(1);
  }
  if (rest.empty()) {
    return {Kind::kWithoutId, {}};
  }
  // One slash may stand before the query, so "open/?id=a" passes, while "open//?id=a" and "opened"
  // end here.
  if (rest.front() != '?') {
    return {};
  }
  std::string_view query = rest.substr(1);
  for (;;) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    // The key is matched case-sensitively, unlike the prefix. A refused id does not end the
    // search: "?id=a.b&id=c" yields "c".
    if (const auto eq = pair.find('='); eq != std::string_view::npos && pair.substr(0, eq) == "id") {
      if (auto id = validate_email_id(pair.substr(eq + 1))) {
        return {Kind::kWithId, std::move(*id)};
      }
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return {Kind::kWithoutId, {}};
}

NotificationArgument find_notification_argument(const std::vector<platform::OsString>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    auto result = parse_notification_argument(args[i]);
    if (result.kind != NotificationArgument::Kind::kNotNotification) {
      return result;
    }
  }
  return {};
}

void PendingNotificationOpen::store(std::string id) {
  if (auto locked = email_id.lock()) {
    **locked = std::move(id);
  }
}

std::optional<std::string> PendingNotificationOpen::take() {
  page_asked = true;
  auto locked = email_id.lock();
  if (!locked) {
    return std::nullopt;
  }
  // Leaves the slot empty, so a second call gets nothing until the next store.
  return std::exchange(**locked, std::nullopt);
}

void deliver_notification_open(shell::App& app, const NotificationArgument& found,
                               bool window_visible) {
  if (found.kind != NotificationArgument::Kind::kWithId) {
    return;
  }
  if (auto* pending = app.state<PendingNotificationOpen>()) {
    pending->store(found.email_id);
  }
  if (window_visible) {
    (void)app.platform().shell.emit(kNotificationActivatedEvent, "null", "");
  }
}

}  // namespace quelt::mail_notification
