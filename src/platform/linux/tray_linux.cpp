/*
 * Turns plain menu descriptions into GTK widgets and shows them behind a StatusNotifier tray icon.
 * The host's create functions wrap each widget in a handle, submenus and menus collect those
 * handles, and build_icon joins a finished menu to an indicator once the session bus reports a
 * registered host. A click travels from the GTK item to on_activate, which reads the item's id and
 * passes it to the spec's on_menu. Items must exist before the menu that holds them, and the id
 * strings are shared by address, so the handles have to outlive the signal connections.
 */
#include "platform/linux/tray_linux.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <cstdio>

#include "platform/linux/gobject_ptr_linux.hpp"
#include "util/atomic_file.hpp"

namespace quelt::platform::linux_adapter {
namespace {

// Serves both as the bus name to call and as the interface whose property is read.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

// A menu item or submenu item; the widget is kept alive by this handle.
class GtkMenuEntry final : public MenuEntry {
 public:
  // Takes the floating reference of a new item.
  GtkMenuEntry(std::string id, GtkWidget* item)
      : id_(std::move(id)), item_(GTK_WIDGET(g_object_ref_sink(item))) {}
  GtkMenuEntry(const GtkMenuEntry&) = delete;
  GtkMenuEntry& operator=(const GtkMenuEntry&) = delete;

  // The label is copied into a std::string first because a string_view need not end in a null
  // byte, which GTK requires.
  Status set_text(std::string_view text) override {
    gtk_menu_item_set_label(GTK_MENU_ITEM(item_.get()), std::string(text).c_str());
    return {};
  }
  const std::string& id() const { return id_; }
  GtkWidget* widget() const { return item_.get(); }
  std::vector<std::shared_ptr<MenuEntry>> children;

 private:
  // Stays unchanged after construction: connect_items stores its address on the widget, and
  // on_activate reads through that pointer.
  std::string id_;
  GObjectPtr<GtkWidget> item_;
};

// Owns the menu widget and also the entries, because GTK holds only the widgets and knows nothing
// of the id strings inside the handles.
class GtkTrayMenu final : public TrayMenu {
 public:
  // Takes the floating reference of a new menu.
  explicit GtkTrayMenu(GtkWidget* menu) : menu_(GTK_WIDGET(g_object_ref_sink(menu))) {}
  GtkTrayMenu(const GtkTrayMenu&) = delete;
  GtkTrayMenu& operator=(const GtkTrayMenu&) = delete;
  GtkWidget* widget() const { return menu_.get(); }
  std::vector<std::shared_ptr<MenuEntry>> entries;

 private:
  GObjectPtr<GtkWidget> menu_;
};

// Writes `png` under a name derived from its content (hosts cache icons by name).
Result<std::string> write_icon(const std::filesystem::path& folder,
                               std::span<const std::uint8_t> png) {
  std::uint64_t hash = 1469598103934665603ULL;  // FNV-1a
  for (auto byte : png) {
    // Unsigned arithmetic wraps modulo 2^64, which the hash relies on. The XOR comes before the
    // multiplication, and swapping them would give every icon a different file name.
    hash = (hash ^ byte) * 1099511628211ULL;
  }
  // The prefix takes 11 characters, the zero-padded hash 16 and the terminator 1, so 28 of the 32
  // bytes are used.
  char name[32];
  std::snprintf(name, sizeof name, "quelt-mail-%016llx", static_cast<unsigned long long>(hash));
  if (auto created = create_private_folder(folder); !created) {
    return fail(std::move(created.error()));
  }
  const auto path = folder / (std::string(name) + ".png");
  std::error_code ec;
  // The name follows from the content, so an existing file is reused as it is. If the check itself
  // fails, exists() returns false and the write is attempted.
  if (!std::filesystem::exists(path, ec)) {
    const std::string_view bytes(reinterpret_cast<const char*>(png.data()), png.size());
    // The process id keeps two running instances that write the same icon from sharing a temporary
    // file.
    const auto temporary =
        folder / (std::string(".") + name + "." + std::to_string(::getpid()) + ".tmp");
    if (auto written = write_file_atomically(path, bytes, temporary); !written) {
      return fail(std::move(written.error()));
    }
  }
  // Returned without folder or ".png": the indicator looks the icon up by name in the folder it
  // was given.
  return std::string(name);
}

class IndicatorTrayIcon final : public TrayIcon {
 public:
  IndicatorTrayIcon(std::filesystem::path folder, TrayIconSpec spec,
                    std::shared_ptr<GtkTrayMenu> menu)
      : folder_(std::move(folder)), spec_(std::move(spec)), menu_(std::move(menu)) {}
  // The handlers carry a raw pointer to this object, while the menu entries are shared and may
  // live on, so they are disconnected here. The body runs before menu_ is released, which keeps
  // the widgets in handlers_ valid.
  ~IndicatorTrayIcon() override {
    for (auto& [item, id] : handlers_) {
      if (g_signal_handler_is_connected(item, id)) g_signal_handler_disconnect(item, id);
    }
    // Null when build() failed before or while creating the indicator.
    if (indicator_) {
      app_indicator_set_status(indicator_.get(), APP_INDICATOR_STATUS_PASSIVE);
    }
  }
  IndicatorTrayIcon(const IndicatorTrayIcon&) = delete;
  IndicatorTrayIcon& operator=(const IndicatorTrayIcon&) = delete;

  // Must succeed before any setter is called, since those use indicator_ unchecked. The icon
  // becomes active last, when its title, handlers and menu are in place.
  Status build() {
    std::string icon_name;
    if (!spec_.png.empty()) {
      auto name = write_icon(folder_, spec_.png);
      if (!name) return fail(std::move(name.error()));
      icon_name = *name;
    }
    indicator_.reset(app_indicator_new_with_path(spec_.id.c_str(), icon_name.c_str(),
                                                 APP_INDICATOR_CATEGORY_COMMUNICATIONS,
                                                 folder_.c_str()));
    if (!indicator_) {
      return fail("the tray icon could not be created", ErrorKind::kUnavailable);
    }
    app_indicator_set_title(indicator_.get(), spec_.tooltip.c_str());
    connect_items(menu_->entries);
    // GTK 3 widgets start hidden, so without this the menu would open with no items.
    gtk_widget_show_all(menu_->widget());
    app_indicator_set_menu(indicator_.get(), GTK_MENU(menu_->widget()));
    app_indicator_set_status(indicator_.get(), APP_INDICATOR_STATUS_ACTIVE);
    return {};
  }

  Status set_visible(bool visible) override {
    app_indicator_set_status(indicator_.get(),
                             visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
    return {};
  }
  Status set_tooltip(std::string_view tooltip) override {
    // Kept because set_image passes it again as the description of the new icon.
    spec_.tooltip = std::string(tooltip);
    app_indicator_set_title(indicator_.get(), spec_.tooltip.c_str());
    return {};
  }
  // New content gets a new name, so the host loads the new file instead of a cached one. If
  // writing fails, the previous image stays.
  Status set_image(std::span<const std::uint8_t> png) override {
    auto name = write_icon(folder_, png);
    if (!name) return fail(std::move(name.error()));
    app_indicator_set_icon_full(indicator_.get(), name->c_str(), spec_.tooltip.c_str());
    return {};
  }

 private:
  static void on_activate(GtkMenuItem* item, gpointer self) noexcept {
    auto* icon = static_cast<IndicatorTrayIcon*>(self);
    const auto* id =
        static_cast<const std::string*>(g_object_get_data(G_OBJECT(item), "quelt-item-id"));
    if (id == nullptr || !icon->spec_.on_menu) return;
    // An exception must not unwind through GTK's C frames, and would end the program at this
    // noexcept boundary.
    try {
      icon->spec_.on_menu(*id);
    } catch (...) {
      std::fputs("quelt-mail: a tray menu handler failed\n", stderr);
    }
  }

  // Walks the entry tree depth first. An item "open" beside a submenu holding "quit" yields two
  // handlers: the submenu's own id is empty, so it gets none, but its children are still visited.
  void connect_items(const std::vector<std::shared_ptr<MenuEntry>>& entries) {
    for (const auto& entry : entries) {
      auto* gtk_entry = dynamic_cast<GtkMenuEntry*>(entry.get());
      if (gtk_entry == nullptr) continue;
      if (!gtk_entry->id().empty()) {
        // Stores the address only, with no copy and no destroy function; the entry keeps ownership
        // of the string.
        g_object_set_data(G_OBJECT(gtk_entry->widget()), "quelt-item-id",
                          const_cast<std::string*>(&gtk_entry->id()));
        handlers_.emplace_back(
            gtk_entry->widget(),
            g_signal_connect(gtk_entry->widget(), "activate", G_CALLBACK(on_activate), this));
      }
      connect_items(gtk_entry->children);
    }
  }

  std::filesystem::path folder_;
  TrayIconSpec spec_;
  std::shared_ptr<GtkTrayMenu> menu_;
  GObjectPtr<AppIndicator> indicator_;
  // Plain widget pointers with their handler ids; the entries in menu_ keep the widgets alive.
  std::vector<std::pair<gpointer, gulong>> handlers_;
};

}  // namespace

Status status_notifier_host_available() {
  GError* raw_error = nullptr;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
  GErrorPtr error(raw_error);
  if (!bus) {
    return fail("the session bus is unavailable: " + error_text(error.get(), "unknown error"),
                ErrorKind::kUnavailable);
  }
  // GLib expects an empty error slot at the start of each call.
  raw_error = nullptr;
  // Blocks the caller for up to 2000 ms. The no-auto-start flag means that asking never launches a
  // watcher, and the "(v)" type makes a reply of another shape an error.
  GVariantPtr reply(g_dbus_connection_call_sync(
      bus.get(), kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, &raw_error));
  error.reset(raw_error);
  if (!reply) {
    return fail("no StatusNotifier host on the session bus", ErrorKind::kUnavailable);
  }
  GVariant* raw_value = nullptr;
  g_variant_get(reply.get(), "(v)", &raw_value);
  const GVariantPtr value(raw_value);
  // The variant may hold any type, so it is checked before being read as a boolean. A watcher that
  // runs without a registered host answers false and also counts as unavailable.
  const bool registered = value && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN) &&
                          g_variant_get_boolean(value.get()) != FALSE;
  if (!registered) {
    return fail("no StatusNotifier host on the session bus", ErrorKind::kUnavailable);
  }
  return {};
}

Result<std::shared_ptr<MenuEntry>> AppIndicatorTrayHost::create_item(std::string_view id,
                                                                     std::string_view text,
                                                                     bool enabled) {
  GtkWidget* item = gtk_menu_item_new_with_label(std::string(text).c_str());
  if (item == nullptr) {
    return fail("the menu item could not be created", ErrorKind::kUnavailable);
  }
  gtk_widget_set_sensitive(item, enabled ? TRUE : FALSE);
  return std::shared_ptr<MenuEntry>(std::make_shared<GtkMenuEntry>(std::string(id), item));
}

Result<std::shared_ptr<MenuEntry>> AppIndicatorTrayHost::create_submenu(
    std::string_view text, bool enabled, const std::vector<std::shared_ptr<MenuEntry>>& items) {
  GtkWidget* item = gtk_menu_item_new_with_label(std::string(text).c_str());
  GtkWidget* submenu = gtk_menu_new();
  if (item == nullptr || submenu == nullptr) {
    return fail("the submenu could not be created", ErrorKind::kUnavailable);
  }
  // A GTK widget has one parent at a time, so an entry can be placed in a single menu only.
  for (const auto& child : items) {
    auto* gtk_child = dynamic_cast<GtkMenuEntry*>(child.get());
    if (gtk_child == nullptr) return fail("a foreign menu item", ErrorKind::kInternal);
    gtk_menu_shell_append(GTK_MENU_SHELL(submenu), gtk_child->widget());
  }
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
  gtk_widget_set_sensitive(item, enabled ? TRUE : FALSE);
  // The empty id marks the entry as a container, which connect_items passes through without
  // attaching a handler.
  auto entry = std::make_shared<GtkMenuEntry>(std::string(), item);
  entry->children = items;
  return std::shared_ptr<MenuEntry>(entry);
}

Result<std::shared_ptr<TrayMenu>> AppIndicatorTrayHost::create_menu(
    const std::vector<std::shared_ptr<MenuEntry>>& entries) {
  GtkWidget* menu = gtk_menu_new();
  if (menu == nullptr) {
    return fail("the menu could not be created", ErrorKind::kUnavailable);
  }
  // Wrapped before the loop so that the early return for a foreign entry releases the menu.
  auto built = std::make_shared<GtkTrayMenu>(menu);
  for (const auto& entry : entries) {
    auto* gtk_entry = dynamic_cast<GtkMenuEntry*>(entry.get());
    if (gtk_entry == nullptr) return fail("a foreign menu item", ErrorKind::kInternal);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_entry->widget());
  }
  built->entries = entries;
  return std::shared_ptr<TrayMenu>(built);
}

Result<std::shared_ptr<TrayIcon>> AppIndicatorTrayHost::build_icon(TrayIconSpec spec,
                                                                   std::shared_ptr<TrayMenu> menu) {
  // Asked first, so that without a host no icon file is written and no indicator is created.
  if (auto host = status_notifier_host_available(); !host) {
    return fail(std::move(host.error()));
  }
  auto gtk_menu = std::dynamic_pointer_cast<GtkTrayMenu>(menu);
  if (!gtk_menu) {
    return fail("a foreign menu", ErrorKind::kInternal);
  }
  // Built only once it sits at its final address, because build() registers that address with the
  // signal handlers. A failed build destroys the object on return.
  auto icon =
      std::make_shared<IndicatorTrayIcon>(icon_folder_, std::move(spec), std::move(gtk_menu));
  if (auto built = icon->build(); !built) {
    return fail(std::move(built.error()));
  }
  return std::shared_ptr<TrayIcon>(icon);
}

}  // namespace quelt::platform::linux_adapter
