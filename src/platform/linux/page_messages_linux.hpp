#pragma once
// The messages between the program's web-process extension and the window that shows its page
// (WebKit user messages, which no page script can send or read).
//
//   initialisation data     (invoke key, address prefixes of the application's own pages)
//   "quelt-connect"         the extension asks for a page pipe before its page's first call
//   its reply "quelt-pipe"  carries the extension's end of a new page pipe (one descriptor)
//
// The calls and replies themselves travel on the page pipe (page_pipe_linux.hpp, frames in
// page_frames_linux.hpp): each call carries the invoke key and the calling frame's address and
// kind, read from the web engine when the call is made. A call the window drops is left without
// reply; the extension then never settles the page's promise.

namespace quelt::platform::linux_adapter {

inline constexpr const char* kInitialisationFormat = "(sas)";
inline constexpr const char* kConnectMessage = "quelt-connect";
inline constexpr const char* kPipeMessage = "quelt-pipe";

// The extension's folder, beside the executable, and the only file the program puts there.
inline constexpr const char* kWebExtensionFolder = "web-extension";
inline constexpr const char* kWebExtensionFile = "libquelt-page-bridge.so";

}  // namespace quelt::platform::linux_adapter
