#pragma once
// Window-state persistence on GTK: ".window-state.json" in the roaming folder keeps, per
// window label, the size, position and maximized state of the window when it was last saved;
// a window gets them back when it is attached, right after it was built and before it shows.
// Main thread only.

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "platform/window_state.hpp"

typedef struct _GtkWindow GtkWindow;

namespace quelt::platform::linux_adapter {

struct WindowGeometry {
  int width = 0;
  int height = 0;
  int x = 0;
  int y = 0;
  bool maximized = false;
};

// The file's records by label; labels whose record does not read are left out.
std::map<std::string, WindowGeometry> parse_window_state(std::string_view json_text);
// Merges the properties named by `flags` of `windows` over `previous` and writes the text.
std::string serialize_window_state(std::map<std::string, WindowGeometry> previous,
                                   const std::map<std::string, WindowGeometry>& windows,
                                   std::uint32_t flags);

class GtkWindowState final : public WindowState {
 public:
  // `file`: the state file (roaming folder / identifier / ".window-state.json"); nothing when
  // the roaming folder cannot be resolved, and then saving fails and restoring does nothing.
  explicit GtkWindowState(std::optional<std::filesystem::path> file,
                          std::uint32_t flags = kTrackedWindowState);
  ~GtkWindowState() override;
  GtkWindowState(const GtkWindowState&) = delete;
  GtkWindowState& operator=(const GtkWindowState&) = delete;

  // Restores the saved properties of `label` onto a new window and follows it until it is
  // destroyed.
  void attach(const std::string& label, GtkWindow* window);
  Status save(std::uint32_t flags) override;

 private:
  struct Tracked;
  static int on_configure(void* widget, void* event, void* self) noexcept;
  static int on_window_state(void* widget, void* event, void* self) noexcept;
  static void on_destroy(void* widget, void* self) noexcept;
  Tracked* find(void* widget);

  std::optional<std::filesystem::path> file_;
  std::uint32_t flags_;
  std::map<std::string, std::unique_ptr<Tracked>> tracked_;
};

}  // namespace quelt::platform::linux_adapter
