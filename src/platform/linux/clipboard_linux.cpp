#include "platform/linux/clipboard_linux.hpp"

#include <gtk/gtk.h>

namespace quelt::platform::linux_adapter {

Status GtkClipboard::write_text(std::string_view text) {
  ::GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (clipboard == nullptr) {
    return fail("the clipboard is not available", ErrorKind::kUnavailable);
  }
  gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
  // Hand the text to a clipboard manager, if one runs, so it survives this program.
  gtk_clipboard_store(clipboard);
  return {};
}

}  // namespace quelt::platform::linux_adapter
