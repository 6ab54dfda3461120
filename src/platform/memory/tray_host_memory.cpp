/*
 * Builds menu entries, menus and icons as shared objects, keeping one typed reference in the host
 * and handing out another as the port's interface, so a test sees the very object its caller
 * changes. The host's build steps look in the failures map before they create anything, while
 * entries, icons and the badge carry their own optional failure text. A failed step leaves the
 * stored state as it was, except that the badge has already logged the call.
 */
#include "platform/memory/tray_host_memory.hpp"

namespace quelt::platform::memory {
namespace {

// An entry mapped to an empty text still counts as a failure, because callers test whether the
// optional is engaged and not its text.
std::optional<std::string> failure(const std::map<std::string, std::string>& failures,
                                   const std::string& step) {
  auto found = failures.find(step);
  if (found == failures.end()) {
    return std::nullopt;
  }
  return found->second;
}

}  // namespace

Status MemoryMenuEntry::set_text(std::string_view new_text) {
  if (fail_set_text) {
    return fail(*fail_set_text, ErrorKind::kUnavailable);
  }
  text = std::string(new_text);
  return {};
}

Status MemoryTrayIcon::set_visible(bool value) {
  if (fail_other) {
    return fail(*fail_other, ErrorKind::kUnavailable);
  }
  visible = value;
  return {};
}

Status MemoryTrayIcon::set_tooltip(std::string_view tooltip) {
  if (fail_other) {
    return fail(*fail_other, ErrorKind::kUnavailable);
  }
  spec.tooltip = std::string(tooltip);
  return {};
}

Status MemoryTrayIcon::set_image(std::span<const std::uint8_t> png) {
  if (fail_set_image) {
    return fail(*fail_set_image, ErrorKind::kUnavailable);
  }
  image.assign(png.begin(), png.end());
  ++image_changes;
  return {};
}

Result<std::shared_ptr<MenuEntry>> MemoryTrayHost::create_item(std::string_view id,
                                                               std::string_view text,
                                                               bool enabled) {
  // Item ids share one key space with the fixed steps: an item with the id "menu" fails together
  // with create_menu.
  if (auto text_of_failure = failure(failures, std::string(id))) {
    return fail(*text_of_failure, ErrorKind::kUnavailable);
  }
  auto entry = std::make_shared<MemoryMenuEntry>(std::string(id), std::string(text), enabled);
  entries.push_back(entry);
  return std::shared_ptr<MenuEntry>(entry);
}

Result<std::shared_ptr<MenuEntry>> MemoryTrayHost::create_submenu(
    std::string_view text, bool enabled, const std::vector<std::shared_ptr<MenuEntry>>& items) {
  if (auto text_of_failure = failure(failures, "submenu")) {
    return fail(*text_of_failure, ErrorKind::kUnavailable);
  }
  // The empty id makes entry("") return the first submenu created.
  auto entry = std::make_shared<MemoryMenuEntry>(std::string(), std::string(text), enabled);
  entry->children = items;
  entries.push_back(entry);
  return std::shared_ptr<MenuEntry>(entry);
}

Result<std::shared_ptr<TrayMenu>> MemoryTrayHost::create_menu(
    const std::vector<std::shared_ptr<MenuEntry>>& menu_entries) {
  if (auto text_of_failure = failure(failures, "menu")) {
    return fail(*text_of_failure, ErrorKind::kUnavailable);
  }
  menu = std::make_shared<MemoryTrayMenu>();
  menu->entries = menu_entries;
  return std::shared_ptr<TrayMenu>(menu);
}

Result<std::shared_ptr<TrayIcon>> MemoryTrayHost::build_icon(TrayIconSpec spec,
                                                             std::shared_ptr<TrayMenu> built_menu) {
  if (auto text_of_failure = failure(failures, "icon")) {
    return fail(*text_of_failure, ErrorKind::kUnavailable);
  }
  icon = std::make_shared<MemoryTrayIcon>();
  // Copied before the move below empties spec; image_changes stays 0, since the initial picture is
  // not a change.
  icon->image = spec.png;
  icon->spec = std::move(spec);
  // Leaves icon->menu null when built_menu is null or is not a MemoryTrayMenu.
  icon->menu = std::dynamic_pointer_cast<MemoryTrayMenu>(built_menu);
  return std::shared_ptr<TrayIcon>(icon);
}

std::shared_ptr<MemoryMenuEntry> MemoryTrayHost::entry(std::string_view id) const {
  // Scans in creation order, so the oldest entry wins when an id was used twice.
  for (const auto& candidate : entries) {
    if (candidate->id == id) {
      return candidate;
    }
  }
  return nullptr;
}

Status MemoryTaskbarBadge::set_overlay(Window& window, std::uint32_t value,
                                       std::span<const std::uint8_t> png) {
  // Logged before the failure check, so refused attempts appear too; label "main" with value 3
  // gives "main set 3".
  calls.push_back(window.label() + " set " + std::to_string(value));
  if (fail_with) {
    return fail(*fail_with, ErrorKind::kUnavailable);
  }
  count = value;
  image.assign(png.begin(), png.end());
  return {};
}

Status MemoryTaskbarBadge::clear_overlay(Window& window) {
  calls.push_back(window.label() + " clear");
  if (fail_with) {
    return fail(*fail_with, ErrorKind::kUnavailable);
  }
  // An empty count differs from a stored 0, which set_overlay accepts like any other value.
  count.reset();
  image.clear();
  return {};
}

}  // namespace quelt::platform::memory
