/*
 * Reads and changes a GTK window's size, position and state, speaking physical pixels to the
 * caller and logical ones to the toolkit. Getters multiply by the scale factor and setters divide
 * by it, except for the minimum size, which arrives in logical pixels and is only rounded. Queries
 * that need the window's surface get it through one helper that may realise the window, and they
 * fail as unavailable if there is still none. A missing monitor is no failure but an empty
 * optional in a successful result.
 */
#include "platform/linux/window_geometry_linux.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace quelt::platform::linux_adapter {
namespace {

constexpr const char* kNotRealised = "the window has no surface on this display";

// The window's surface, created on first need: a window that starts hidden has none until it
// is realised, and its geometry cannot be read or fitted before that. Realising does not show
// it.
GdkWindow* surface_of(GtkWindow* window) {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  if (surface == nullptr) {
    gtk_widget_realize(GTK_WIDGET(window));
    surface = gtk_widget_get_window(GTK_WIDGET(window));
  }
  return surface;
}

std::int32_t to_physical(int logical, int scale) {
  // Multiplied in 64 bits, so the product cannot overflow before it is clamped: 2000000000 at
  // scale 2 becomes 2147483647.
  const auto value = static_cast<std::int64_t>(logical) * scale;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

std::uint32_t to_physical_size(int logical, int scale) {
  // Negative sizes become 0 here, because the cast to unsigned would turn -1 into 4294967295.
  return logical <= 0 ? 0U : static_cast<std::uint32_t>(to_physical(logical, scale));
}

// Physical to logical, rounding towards negative infinity so that a window never ends up
// beyond the position or larger than the size that was asked for.
int to_logical(std::int64_t physical, int scale) {
  // Division in C++ cuts towards zero, so only a negative value with a remainder needs the step
  // down: at scale 2, -3 gives -1 and then -2, while 3 gives 1 and -4 gives exactly -2. The scale
  // must not be 0; the callers hold it at 1 or more.
  std::int64_t quotient = physical / scale;
  if (physical % scale != 0 && physical < 0) {
    --quotient;
  }
  return static_cast<int>(std::clamp<std::int64_t>(quotient, std::numeric_limits<int>::min(),
                                                   std::numeric_limits<int>::max()));
}

struct Frame {
  GdkRectangle area{};  // logical pixels, with the decorations
  int scale = 1;
};

// The window's frame (its own area while no window manager has framed it).
Result<Frame> frame_extents(GtkWindow* window) {
  GdkWindow* gdk_window = surface_of(window);
  if (gdk_window == nullptr) {
    return fail(kNotRealised, ErrorKind::kUnavailable);
  }
  Frame frame;
  gdk_window_get_frame_extents(gdk_window, &frame.area);
  // The scale is taken from the same surface as the area, so the two belong together when callers
  // multiply them.
  frame.scale = std::max(1, gdk_window_get_scale_factor(gdk_window));
  return frame;
}

MonitorGeometry describe(GdkMonitor* monitor) {
  GdkRectangle area{};
  // The work area leaves out panels and docks. Position and size both use this monitor's own
  // scale: 1280 x 690 at scale 2 is reported as 2560 x 1380.
  gdk_monitor_get_workarea(monitor, &area);
  const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
  return MonitorGeometry{
      {to_physical(area.x, scale), to_physical(area.y, scale)},
      {to_physical_size(area.width, scale), to_physical_size(area.height, scale)},
      static_cast<double>(scale)};
}

}  // namespace

int logical_pixels_at_least(double value) {
  // Written as a negated test because NaN fails every ordering comparison and so ends up here as
  // well, before the cast.
  if (!(value > 0)) return 0;
  // The limit is applied while the value is still a double, since casting one beyond the int range
  // is undefined. 100.2 gives 101.
  return static_cast<int>(
      std::min(std::ceil(value), static_cast<double>(std::numeric_limits<int>::max())));
}

// Asks the GTK window and not its surface, so unlike the fullscreen query this one never realises
// the window.
Result<bool> GtkWindowGeometry::is_maximized() { return gtk_window_is_maximized(window_) != FALSE; }

Result<bool> GtkWindowGeometry::is_fullscreen() {
  GdkWindow* gdk_window = surface_of(window_);
  if (gdk_window == nullptr) {
    return fail(kNotRealised, ErrorKind::kUnavailable);
  }
  // The state is a set of flags and others may be set along with this one, so it is masked, not
  // compared.
  return (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

Result<std::optional<MonitorGeometry>> GtkWindowGeometry::current_monitor() {
  GdkWindow* gdk_window = surface_of(window_);
  if (gdk_window == nullptr) {
    return fail(kNotRealised, ErrorKind::kUnavailable);
  }
  GdkMonitor* monitor =
      gdk_display_get_monitor_at_window(gdk_window_get_display(gdk_window), gdk_window);
  if (monitor == nullptr) {
    return std::optional<MonitorGeometry>();
  }
  return std::optional<MonitorGeometry>(describe(monitor));
}

Result<std::optional<MonitorGeometry>> GtkWindowGeometry::primary_monitor() {
  // Needs only the display, so a window without a surface can be asked too and is not realised for
  // it.
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  GdkMonitor* monitor = display == nullptr ? nullptr : gdk_display_get_primary_monitor(display);
  if (monitor == nullptr && display != nullptr && gdk_display_get_n_monitors(display) > 0) {
    // Some displays name no primary monitor; the first one stands in for it.
    monitor = gdk_display_get_monitor(display, 0);
  }
  if (monitor == nullptr) {
    return std::optional<MonitorGeometry>();
  }
  return std::optional<MonitorGeometry>(describe(monitor));
}

Result<PhysicalPosition> GtkWindowGeometry::outer_position() {
  auto frame = frame_extents(window_);
  if (!frame) {
    return fail(std::move(frame.error()));
  }
  // Positions keep their sign, as a window may lie left of or above the origin: -100 at scale 2 is
  // -200. Sizes go through the unsigned conversion instead.
  return PhysicalPosition{to_physical(frame->area.x, frame->scale),
                          to_physical(frame->area.y, frame->scale)};
}

Result<PhysicalSize> GtkWindowGeometry::inner_size() {
  int width = 0;
  int height = 0;
  // GTK's own size leaves out the window manager's decorations, which outer_size includes, and
  // needs no surface.
  gtk_window_get_size(window_, &width, &height);
  const int scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_)));
  return PhysicalSize{to_physical_size(width, scale), to_physical_size(height, scale)};
}

Result<PhysicalSize> GtkWindowGeometry::outer_size() {
  auto frame = frame_extents(window_);
  if (!frame) {
    return fail(std::move(frame.error()));
  }
  return PhysicalSize{to_physical_size(frame->area.width, frame->scale),
                      to_physical_size(frame->area.height, frame->scale)};
}

Status GtkWindowGeometry::set_min_inner_size(LogicalSize size) {
  const int width = logical_pixels_at_least(size.width);
  const int height = logical_pixels_at_least(size.height);
  GdkGeometry hints{};
  hints.min_width = width;
  hints.min_height = height;
  gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  return {};
}

Status GtkWindowGeometry::set_inner_size(PhysicalSize size) {
  const int scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_)));
  // Rounding down can reach 0, as 1 physical pixel does at scale 2, and GTK accepts only positive
  // sizes here. An odd size loses its remainder: 801 at scale 2 asks for 400 logical pixels, which
  // is 800 physical.
  const int width = std::max(1, to_logical(size.width, scale));
  const int height = std::max(1, to_logical(size.height, scale));
  gtk_window_resize(window_, width, height);
  return {};
}

Status GtkWindowGeometry::set_outer_position(PhysicalPosition position) {
  const int scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_)));
  // With the default north-west gravity this places the frame's top-left corner.
  gtk_window_move(window_, to_logical(position.x, scale), to_logical(position.y, scale));
  // Success means that the request was made, not that the window moved: window managers may ignore
  // it, and Wayland lets no ordinary window choose its place.
  return {};
}

}  // namespace quelt::platform::linux_adapter
