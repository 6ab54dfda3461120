/*
 * Stands in for the calling window where the real one may not be touched. snapshot_caller copies
 * the label and page address into a CallerSnapshot, which answers those two from its own members
 * and refuses everything else with an internal error.
 */
#include "commands/caller_snapshot.hpp"

#include <string>

namespace quelt::commands {
namespace {

class CallerSnapshot final : public platform::Window {
 public:
  CallerSnapshot(std::string label, Result<std::string> page_url)
      : label_(std::move(label)), page_url_(std::move(page_url)) {}

  const std::string& label() const override { return label_; }
  // A failure to read the address is stored as well, so the reader gets that same error later.
  Result<std::string> page_url() override { return page_url_; }

  Status show() override { return refused(); }
  Status hide() override { return refused(); }
  Status unminimize() override { return refused(); }
  Status set_focus() override { return refused(); }
  Result<bool> is_visible() override { return refused(); }
  Status close() override { return refused(); }
  Status set_zoom(double) override { return refused(); }
  Status reload() override { return refused(); }
  Status print() override { return refused(); }
  Status set_content_protection(bool) override { return refused(); }
  Status eval_script(std::string_view) override { return refused(); }

 private:
  // Returning std::unexpected lets one helper serve both the Status methods and is_visible, since
  // it converts to either result type.
  static std::unexpected<Error> refused() {
    return fail("the window cannot be used away from the main thread", ErrorKind::kInternal);
  }

  std::string label_;
  Result<std::string> page_url_;
};

}  // namespace

std::shared_ptr<platform::Window> snapshot_caller(const shell::CallingWebView& caller) {
  if (!caller.window) {
    return nullptr;
  }
  return std::make_shared<CallerSnapshot>(caller.window->label(), caller.window->page_url());
}

}  // namespace quelt::commands
