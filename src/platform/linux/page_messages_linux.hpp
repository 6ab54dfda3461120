#pragma once
// The messages between the program's web-process extension and the window that shows its page
// (WebKit user messages, which no page script can send or read).
//
//   initialisation data   (invoke key, address prefixes of the application's own pages)
//   call  "quelt-call"    (invoke key, address of the calling frame, whether it is the main
//                          frame, the bridge's message text)
//   reply "quelt-reply"   (the reply envelope the bridge decodes)
//
// The frame's address and kind are read from the web engine when the call is made. A call the
// window drops is left without reply; the extension then never settles the page's promise.

namespace quelt::platform::linux_adapter {

inline constexpr const char* kInitialisationFormat = "(sas)";
inline constexpr const char* kCallMessage = "quelt-call";
inline constexpr const char* kCallFormat = "(ssbs)";
inline constexpr const char* kReplyMessage = "quelt-reply";
inline constexpr const char* kReplyFormat = "s";

// The extension's folder, beside the executable, and the only file the program puts there.
inline constexpr const char* kWebExtensionFolder = "web-extension";
inline constexpr const char* kWebExtensionFile = "libquelt-page-bridge.so";

}  // namespace quelt::platform::linux_adapter
