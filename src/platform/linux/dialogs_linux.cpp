/*
 * Shows a message dialog with GTK and maps its response to an answer. On the main thread
 * show_message runs the dialog right here; on other threads, where GTK must not be used, it hands
 * the request to the helper process and blocks until that ends. Without a display or a helper the
 * message goes to stderr and the answer is kClosed.
 */
#include "platform/linux/dialogs_linux.hpp"

#include <gtk/gtk.h>

#include <cstdio>
#include <string>

#include "platform/linux/app_identity_linux.hpp"
#include "platform/linux/dialog_helper_linux.hpp"

namespace quelt::platform::linux_adapter {

Dialogs::Answer run_message_dialog(const std::string& title, const std::string& text,
                                   Dialogs::Icon icon, Dialogs::Buttons buttons) {
  // Unlike gtk_init, this reports a missing display instead of ending the process.
  if (gtk_init_check(nullptr, nullptr) == FALSE) {
    std::fprintf(stderr, "%s\n%s\n", title.c_str(), text.c_str());
    return Dialogs::Answer::kClosed;
  }
  apply_toolkit_identity();
  GtkMessageType type = GTK_MESSAGE_INFO;
  if (icon == Dialogs::Icon::kWarning) type = GTK_MESSAGE_WARNING;
  if (icon == Dialogs::Icon::kError) type = GTK_MESSAGE_ERROR;
  // The text is passed through "%s" because GTK treats this parameter as a printf format.
  GtkWidget* dialog = gtk_message_dialog_new(
      nullptr, GTK_DIALOG_MODAL, type,
      buttons == Dialogs::Buttons::kOk ? GTK_BUTTONS_OK : GTK_BUTTONS_YES_NO, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  // Runs a nested main loop, so other main-loop callbacks can run before it returns.
  const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  switch (response) {
    case GTK_RESPONSE_OK:
      return Dialogs::Answer::kOk;
    case GTK_RESPONSE_YES:
      return Dialogs::Answer::kYes;
    case GTK_RESPONSE_NO:
      return Dialogs::Answer::kNo;
    // Closing the window without a button lands here as GTK_RESPONSE_DELETE_EVENT.
    default:
      return Dialogs::Answer::kClosed;
  }
}

Dialogs::Answer GtkDialogs::show_message(std::string_view title, std::string_view text, Icon icon,
                                         Buttons buttons) {
  DialogRequest request{icon, buttons, std::string(title), std::string(text)};
  if (loop_.on_main_thread()) {
    return run_message_dialog(request.title, request.text, icon, buttons);
  }
  if (!helper_) {
    std::fprintf(stderr, "%s\n%s\n", request.title.c_str(), request.text.c_str());
    return Answer::kClosed;
  }
  return show_dialog_in_helper(*helper_, request);
}

}  // namespace quelt::platform::linux_adapter
