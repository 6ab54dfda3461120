#pragma once
// Tray and taskbar-badge fakes: keep what was built so a test can inspect texts, enabled
// states and images and fire the handlers; every step can be made to fail.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/tray_host.hpp"

namespace quelt::platform::memory {

class MemoryMenuEntry final : public MenuEntry {
 public:
  MemoryMenuEntry(std::string item_id, std::string item_text, bool item_enabled)
      : id(std::move(item_id)), text(std::move(item_text)), enabled(item_enabled) {}
  Status set_text(std::string_view new_text) override;

  std::string id;  // empty for a submenu
  std::string text;
  bool enabled;
  std::vector<std::shared_ptr<MenuEntry>> children;  // a submenu's items
  std::optional<std::string> fail_set_text;
};

class MemoryTrayMenu final : public TrayMenu {
 public:
  std::vector<std::shared_ptr<MenuEntry>> entries;
};

class MemoryTrayIcon final : public TrayIcon {
 public:
  Status set_visible(bool visible) override;
  Status set_tooltip(std::string_view tooltip) override;
  Status set_image(std::span<const std::uint8_t> png) override;

  TrayIconSpec spec;
  std::shared_ptr<MemoryTrayMenu> menu;
  bool visible = true;
  std::vector<std::uint8_t> image;
  int image_changes = 0;
  std::optional<std::string> fail_set_image;
  std::optional<std::string> fail_other;  // set_visible and set_tooltip
};

class MemoryTrayHost final : public TrayHost {
 public:
  Result<std::shared_ptr<MenuEntry>> create_item(std::string_view id, std::string_view text,
                                                 bool enabled) override;
  Result<std::shared_ptr<MenuEntry>> create_submenu(
      std::string_view text, bool enabled,
      const std::vector<std::shared_ptr<MenuEntry>>& items) override;
  Result<std::shared_ptr<TrayMenu>> create_menu(
      const std::vector<std::shared_ptr<MenuEntry>>& entries) override;
  Result<std::shared_ptr<TrayIcon>> build_icon(TrayIconSpec spec,
                                               std::shared_ptr<TrayMenu> menu) override;

  // Fault injection by step: an item id, "submenu", "menu" or "icon".
  std::map<std::string, std::string> failures;
  std::vector<std::shared_ptr<MemoryMenuEntry>> entries;  // items and submenus, in creation order
  std::shared_ptr<MemoryTrayMenu> menu;
  std::shared_ptr<MemoryTrayIcon> icon;

  // The entry created with this id (or the submenu for ""), nullptr when none.
  std::shared_ptr<MemoryMenuEntry> entry(std::string_view id) const;
};

class MemoryTaskbarBadge final : public TaskbarBadge {
 public:
  Status set_overlay(Window& window, std::uint32_t count,
                     std::span<const std::uint8_t> png) override;
  Status clear_overlay(Window& window) override;

  std::optional<std::uint32_t> count;  // what the overlay shows; nothing when cleared
  std::vector<std::uint8_t> image;
  std::vector<std::string> calls;  // "set <n>" / "clear", with the window label
  std::optional<std::string> fail_with;
};

}  // namespace quelt::platform::memory
