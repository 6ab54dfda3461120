#include "platform/linux/dialogs_linux.hpp"

#include <gtk/gtk.h>

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace quelt::platform::linux_adapter {
namespace {

// Main thread: runs the dialog and waits for its button.
Dialogs::Answer run_dialog(const std::string& title, const std::string& text, Dialogs::Icon icon,
                           Dialogs::Buttons buttons) {
  if (gtk_init_check(nullptr, nullptr) == FALSE) {
    std::fprintf(stderr, "%s\n%s\n", title.c_str(), text.c_str());
    return Dialogs::Answer::kClosed;
  }
  GtkMessageType type = GTK_MESSAGE_INFO;
  if (icon == Dialogs::Icon::kWarning) type = GTK_MESSAGE_WARNING;
  if (icon == Dialogs::Icon::kError) type = GTK_MESSAGE_ERROR;
  GtkWidget* dialog = gtk_message_dialog_new(
      nullptr, GTK_DIALOG_MODAL, type,
      buttons == Dialogs::Buttons::kOk ? GTK_BUTTONS_OK : GTK_BUTTONS_YES_NO, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  switch (response) {
    case GTK_RESPONSE_OK:
      return Dialogs::Answer::kOk;
    case GTK_RESPONSE_YES:
      return Dialogs::Answer::kYes;
    case GTK_RESPONSE_NO:
      return Dialogs::Answer::kNo;
    default:
      return Dialogs::Answer::kClosed;
  }
}

struct PendingDialog {
  std::mutex mutex;
  std::condition_variable changed;
  bool picked_up = false;
  bool abandoned = false;
  std::optional<Dialogs::Answer> answer;
};

}  // namespace

Dialogs::Answer GtkDialogs::show_message(std::string_view title, std::string_view text, Icon icon,
                                         Buttons buttons) {
  std::string title_text(title);
  std::string body(text);
  if (loop_.on_main_thread()) {
    return run_dialog(title_text, body, icon, buttons);
  }
  auto pending = std::make_shared<PendingDialog>();
  loop_.post([pending, title_text, body, icon, buttons] {
    {
      std::lock_guard<std::mutex> hold(pending->mutex);
      if (pending->abandoned) return;
      pending->picked_up = true;
    }
    pending->changed.notify_all();
    const Answer answer = run_dialog(title_text, body, icon, buttons);
    {
      std::lock_guard<std::mutex> hold(pending->mutex);
      pending->answer = answer;
    }
    pending->changed.notify_all();
  });
  std::unique_lock<std::mutex> hold(pending->mutex);
  if (!pending->changed.wait_for(hold, kDialogPickUp, [&] { return pending->picked_up; })) {
    pending->abandoned = true;
    std::fprintf(stderr, "%s\n%s\n", title_text.c_str(), body.c_str());
    return Answer::kClosed;
  }
  pending->changed.wait(hold, [&] { return pending->answer.has_value(); });
  return *pending->answer;
}

}  // namespace quelt::platform::linux_adapter
