/*
 * Follows open GTK windows in memory and carries their geometry to and from a JSON state file.
 * attach() seeds a record from the window, applies what the file holds for its label, then
 * connects signals that keep the record current until the window is destroyed. save() reads the
 * file again and merges the live records over it, so labels with no open window keep their old
 * entries. Signal callbacks receive the GtkWindowState itself and look the record up by widget
 * pointer.
 */
#include "platform/linux/window_state_linux.hpp"

#include <gtk/gtk.h>
#include <unistd.h>


#include <nlohmann/json.hpp>

#include "util/atomic_file.hpp"
#include "util/own_files.hpp"

namespace quelt::platform::linux_adapter {
namespace {

// A few windows' geometry; anything longer is damaged.
constexpr std::size_t kStateFileLimit = 64 * 1024;

// The saved text, or empty when there is none or it is not ours to read.
std::string read_saved_state(const std::filesystem::path& file) {
  // Two layers are tested here: the read itself may fail, or it may succeed without any text. Both
  // give a string that parse_window_state() turns into an empty map.
  auto text = read_own_file(file, kStateFileLimit);
  return text && *text ? std::move(**text) : std::string();
}

}  // namespace

struct GtkWindowState::Tracked {
  std::string label;
  GtkWindow* window = nullptr;
  WindowGeometry geometry;  // the last normal (unmaximized) geometry and the maximized flag
  std::vector<gulong> handlers;
};

std::map<std::string, WindowGeometry> parse_window_state(std::string_view json_text) {
  std::map<std::string, WindowGeometry> windows;
  // The last argument turns parse exceptions off. Malformed text then gives a discarded value,
  // which is not an object, so damaged input ends as an empty map.
  const auto json = nlohmann::json::parse(json_text, nullptr, false);
  if (!json.is_object()) {
    return windows;
  }
  for (const auto& [label, record] : json.items()) {
    if (!record.is_object()) continue;
    WindowGeometry geometry;
    // A missing or non-integer value leaves the default 0. For {"width": 800, "height": "x"} the
    // record becomes 800 by 0, and attach() then skips the resize because it needs both above
    // zero.
    auto number = [&record](const char* key, int& out) {
      if (auto found = record.find(key); found != record.end() && found->is_number_integer()) {
        out = found->get<int>();
      }
    };
    number("width", geometry.width);
    number("height", geometry.height);
    number("x", geometry.x);
    number("y", geometry.y);
    if (auto found = record.find("maximized"); found != record.end() && found->is_boolean()) {
      geometry.maximized = found->get<bool>();
    }
    windows[label] = geometry;
  }
  return windows;
}

std::string serialize_window_state(std::map<std::string, WindowGeometry> previous,
                                   const std::map<std::string, WindowGeometry>& windows,
                                   std::uint32_t flags) {
  for (const auto& [label, geometry] : windows) {
    // A label new to the file starts as an all-zero record, and properties outside `flags` stay
    // that way. Saving only the position of a new window thus stores width 0 and height 0, which
    // attach() does not apply as a size.
    auto& stored = previous[label];
    if ((flags & kWindowStateSize) != 0) {
      stored.width = geometry.width;
      stored.height = geometry.height;
    }
    if ((flags & kWindowStatePosition) != 0) {
      stored.x = geometry.x;
      stored.y = geometry.y;
    }
    if ((flags & kWindowStateMaximized) != 0) {
      stored.maximized = geometry.maximized;
    }
  }
  // The ordered type keeps insertion order, so the five fields are written in the order given
  // below and the labels in the sorted order of the map.
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  for (const auto& [label, geometry] : previous) {
    json[label] = {{"width", geometry.width},
                   {"height", geometry.height},
                   {"x", geometry.x},
                   {"y", geometry.y},
                   {"maximized", geometry.maximized}};
  }
  return json.dump();
}

GtkWindowState::GtkWindowState(std::optional<std::filesystem::path> file, std::uint32_t flags)
    : file_(std::move(file)), flags_(flags) {}

// The handlers carry a raw pointer to this object, and the windows may outlive it, so they must be
// disconnected here. Windows destroyed earlier have already left tracked_ through on_destroy().
GtkWindowState::~GtkWindowState() {
  for (auto& [label, tracked] : tracked_) {
    for (gulong id : tracked->handlers) {
      if (g_signal_handler_is_connected(tracked->window, id)) {
        g_signal_handler_disconnect(tracked->window, id);
      }
    }
  }
}

void GtkWindowState::attach(const std::string& label, GtkWindow* window) {
  auto tracked = std::make_unique<Tracked>();
  tracked->label = label;
  tracked->window = window;
  // Starting from the window's real geometry gives save() usable values even when nothing was
  // restored and no event has arrived yet.
  gtk_window_get_size(window, &tracked->geometry.width, &tracked->geometry.height);
  gtk_window_get_position(window, &tracked->geometry.x, &tracked->geometry.y);

  if (file_) {
    const auto saved = parse_window_state(read_saved_state(*file_));
    if (auto found = saved.find(label); found != saved.end()) {
      const auto& geometry = found->second;
      // Here flags_ from the constructor decides what is restored, whereas save() writes what its
      // own argument names.
      if ((flags_ & kWindowStateSize) != 0 && geometry.width > 0 && geometry.height > 0) {
        gtk_window_resize(window, geometry.width, geometry.height);
        tracked->geometry.width = geometry.width;
        tracked->geometry.height = geometry.height;
      }
      if ((flags_ & kWindowStatePosition) != 0) {
        gtk_window_move(window, geometry.x, geometry.y);
        tracked->geometry.x = geometry.x;
        tracked->geometry.y = geometry.y;
      }
      if ((flags_ & kWindowStateMaximized) != 0 && geometry.maximized) {
        gtk_window_maximize(window);
        // Set at once instead of waiting for the state event, so that a configure event reporting
        // the maximized size cannot replace the normal size in the record.
        tracked->geometry.maximized = true;
      }
    }
  }

  tracked->handlers.push_back(
      g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), this));
  tracked->handlers.push_back(
      g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), this));
  tracked->handlers.push_back(g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this));
  tracked_[label] = std::move(tracked);
}

GtkWindowState::Tracked* GtkWindowState::find(void* widget) {
  for (auto& [label, tracked] : tracked_) {
    if (static_cast<void*>(tracked->window) == widget) return tracked.get();
  }
  return nullptr;
}

// While the maximized flag is set, the record is left alone. A window of 800 by 600 that is then
// maximized keeps 800 by 600 in its record, and the next attach() resizes to that before
// maximizing, so there is a normal size to return to.
int GtkWindowState::on_configure(void* widget, void* /*event*/, void* self) noexcept {
  auto* tracked = static_cast<GtkWindowState*>(self)->find(widget);
  if (tracked != nullptr && !tracked->geometry.maximized) {
    auto* window = GTK_WINDOW(widget);
    gtk_window_get_size(window, &tracked->geometry.width, &tracked->geometry.height);
    gtk_window_get_position(window, &tracked->geometry.x, &tracked->geometry.y);
  }
  return FALSE;  // let GTK handle the event as usual
}

int GtkWindowState::on_window_state(void* widget, void* event, void* self) noexcept {
  auto* tracked = static_cast<GtkWindowState*>(self)->find(widget);
  if (tracked != nullptr) {
    const auto* state = static_cast<GdkEventWindowState*>(event);
    tracked->geometry.maximized = (state->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  }
  return FALSE;
}

// Dropping the record keeps the destructor and save() away from a dead window. Its geometry is no
// longer written from then on, but an entry already in the file survives the merge. The loop must
// end after erase(), which invalidates the iterator.
void GtkWindowState::on_destroy(void* widget, void* self) noexcept {
  auto* owner = static_cast<GtkWindowState*>(self);
  for (auto it = owner->tracked_.begin(); it != owner->tracked_.end(); ++it) {
    if (static_cast<void*>(it->second->window) == widget) {
      owner->tracked_.erase(it);
      return;
    }
  }
}

Status GtkWindowState::save(std::uint32_t flags) {
  if (!file_) {
    return fail("the roaming folder cannot be resolved", ErrorKind::kUnavailable);
  }
  std::map<std::string, WindowGeometry> windows;
  for (const auto& [label, tracked] : tracked_) {
    windows[label] = tracked->geometry;
  }
  const auto content =
      serialize_window_state(parse_window_state(read_saved_state(*file_)), windows, flags);
  if (auto created = create_private_folder(file_->parent_path()); !created) {
    return created;
  }
  // The temporary file sits beside its target, and the process id in its name keeps two running
  // processes from choosing the same one.
  const auto temporary =
      file_->parent_path() / (".window-state.json." + std::to_string(::getpid()) + ".tmp");
  return write_file_atomically(*file_, content, temporary);
}

}  // namespace quelt::platform::linux_adapter
