#pragma once
// A window hosting one web view. Called on the main thread only; every operation answers at
// once. Errors carry the shell's text.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/window_geometry.hpp"
#include "util/result.hpp"

namespace quelt::platform {

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;

  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status unminimize() = 0;
  virtual Status set_focus() = 0;
  virtual Result<bool> is_visible() = 0;
  // Asks the window to close; the window-event handler may still prevent it.
  virtual Status close() = 0;

  // The URL of the page the web view shows now (taken from the web view, never the page).
  virtual Result<std::string> page_url() = 0;
  virtual Status set_zoom(double factor) = 0;
  virtual Status reload() = 0;
  virtual Status print() = 0;
  virtual Status set_content_protection(bool enabled) = 0;
  // Runs a script in the page's top frame; fire and forget.
  virtual Status eval_script(std::string_view script) = 0;

  // The window's size and position operations, owned by the window; nullptr where the shell
  // cannot report them.
  virtual WindowGeometry* geometry() { return nullptr; }
};

// Events the shell reports for a window, on the main thread.
struct WindowEvent {
  // kStateChanged: the window was shown, hidden, minimised, restored or retitled; the shell
  // reports it once after creation too, so the handler always knows the current state.
  enum class Kind { kCloseRequested, kFocusChanged, kStateChanged, kDestroyed, kOther };
  Kind kind = Kind::kOther;
  bool focused = false;  // kFocusChanged: whether the window now has focus
  // kCloseRequested: set to true to keep the window open.
  bool* prevent_close = nullptr;
  // kStateChanged: the window's state after the change.
  bool visible = false;
  bool minimized = false;
  std::string title;
};

struct DownloadEvent {
  enum class Kind { kRequested, kFinished };
  Kind kind = Kind::kRequested;
  std::string url;
  // kRequested: the proposed destination, which the handler may replace.
  // kFinished: where the file was saved, when known.
  std::optional<std::filesystem::path> destination;
  bool success = false;  // kFinished only
};

// The per-window handlers the window builder takes. Each runs on the main thread.
struct WindowHandlers {
  // Answers whether the web view's main frame may show `url`. Sub-frames never ask: what they
  // may load is the content security policy's business.
  std::function<bool(const std::string& url)> on_navigation;
  // A page asked for a new window; the program never opens one.
  std::function<void(const std::string& url)> on_new_window;
  // The addresses the main frame may load, as content-blocker rules (JSON) that the web view
  // applies before a main-frame request leaves; a load they stop fails and is put to
  // on_navigation. Empty: no rules.
  std::string main_frame_rules;
  // Answers whether the download may proceed.
  std::function<bool(DownloadEvent& event)> on_download;
  // The web view's web process ended (`reason`: why, as the engine reports it); the window
  // now shows a page that can neither run nor call.
  std::function<void(Window& window, const std::string& reason)> on_web_process_ended;
};

}  // namespace quelt::platform
