/*
 * Gives the program its name, window class and icons. The program name has to be set first,
 * because apply_toolkit_identity reads it back for the window class. The same embedded PNGs serve
 * twice: decoded in memory as the windows' default icons, and written unchanged to the icon theme.
 */
#include "platform/linux/app_identity_linux.hpp"

#include <gtk/gtk.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include "platform/linux/app_icons_linux.hpp"
#include "platform/linux/gobject_ptr_linux.hpp"
#include "util/atomic_file.hpp"

namespace quelt::platform::linux_adapter {
namespace {

// A file that is missing, unreadable or of another size counts as different, so the caller writes
// it again.
bool holds(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || size != bytes.size()) return false;
  std::ifstream in(path, std::ios::binary);
  std::vector<char> content(bytes.size());
  if (!in.read(content.data(), static_cast<std::streamsize>(content.size()))) return false;
  return std::equal(content.begin(), content.end(), bytes.begin(),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

// Returns a reference that the caller owns, or null when the bytes do not decode.
GdkPixbuf* decode_png(std::span<const std::uint8_t> png) {
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader) return nullptr;
  if (gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), nullptr) == FALSE ||
      gdk_pixbuf_loader_close(loader.get(), nullptr) == FALSE) {
    (void)gdk_pixbuf_loader_close(loader.get(), nullptr);
    return nullptr;
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  // The loader owns its pixbuf, so an extra reference is taken to outlive the loader's release on
  // return.
  return pixbuf != nullptr ? static_cast<GdkPixbuf*>(g_object_ref(pixbuf)) : nullptr;
}

}  // namespace

void set_program_identity(const std::string& identifier) { g_set_prgname(identifier.c_str()); }

void apply_toolkit_identity() {
  // The desktop entry's StartupWMClass names the class exactly as the program name.
  if (const char* name = g_get_prgname()) gdk_set_program_class(name);
  GObjectListPtr list;
  for (const auto& icon : icons::app_icons()) {
    if (GdkPixbuf* pixbuf = decode_png(icon.png)) {
      // g_list_append may return a new head, so the list is released before the call and the
      // result taken back.
      list.reset(g_list_append(list.release(), pixbuf));
    }
  }
  if (list) gtk_window_set_default_icon_list(list.get());  // takes its own references
}

Status install_app_icons(const std::filesystem::path& data_home, const std::string& identifier) {
  for (const auto& icon : icons::app_icons()) {
    const std::string size = std::to_string(icon.size);
    const auto folder = data_home / "icons" / "hicolor" / (size + "x" + size) / "apps";
    const auto target = folder / (identifier + ".png");
    if (holds(target, icon.png)) continue;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail_io(ec);
    // The process id keeps two running instances from writing to the same temporary file.
    const auto temporary =
        folder / ("." + identifier + ".png." + std::to_string(::getpid()) + ".tmp");
    const std::string_view bytes(reinterpret_cast<const char*>(icon.png.data()), icon.png.size());
    // The first failure ends the loop. Sizes already written stay, and a later call skips them
    // through holds.
    if (auto written = write_file_atomically(target, bytes, temporary); !written) return written;
  }
  return {};
}

}  // namespace quelt::platform::linux_adapter
