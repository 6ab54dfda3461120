/*
 * Decides whether a page whose web process ended may be loaded again, and builds and shows the
 * message for when it may not. WebProcessRestarts keeps the times of recent reloads in a sliding
 * window, and its refusal is final.
 */
#include "boot_guard/web_process_recovery.hpp"

#include "util/path_text.hpp"
#include "util/utf8.hpp"

namespace quelt::boot_guard {

std::string web_process_failure_message(const RecoveryTexts& texts, std::string_view reason,
                                        std::string_view boot_log) {
  const std::string engine =
      texts.engine == RecoveryTexts::Engine::kWebKitGtk ? "WebKitGTK" : "Microsoft WebView2";
  std::string text = "Quelt Mail's window stopped working: its " + engine +
                     " web process ended several times in a short while (last: ";
  text += reason;
  text += ").\n\nYour mail is unaffected. Quelt Mail will now close; start it again to go on.\n\n";
  text += "If this keeps happening, email " + texts.support_address + " and attach this file:\n";
  text += boot_log;
  return text;
}

bool WebProcessRestarts::may_reload(std::chrono::steady_clock::time_point now) {
  if (given_up_) return false;
  while (!reloads_.empty() && now - reloads_.front() >= period_) reloads_.pop_front();
  // With the defaults, ends at 0, 10 and 20 s are granted and one at 30 s is refused for good. Had
  // the fourth come at 60 s, the first entry would have expired and the reload been granted.
  if (reloads_.size() >= limit_) {
    given_up_ = true;
    return false;
  }
  reloads_.push_back(now);
  return true;
}

void Recovery::report_web_process_failure(std::string_view reason) const {
  auto dir = data_.app_data_dir();
  // Without a data directory the message names just the file. A path is decoded lossily to keep
  // the dialog text valid UTF-8.
  const std::string boot_log =
      dir ? utf8::decode_lossy(path_bytes(*dir / "boot.log")) : std::string("boot.log");
  (void)ports_.dialogs.show_message(kDisplayProblemTitle,
                                    web_process_failure_message(texts_, reason, boot_log),
                                    platform::Dialogs::Icon::kError,
                                    platform::Dialogs::Buttons::kOk);
}

}  // namespace quelt::boot_guard
