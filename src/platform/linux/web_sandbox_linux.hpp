#pragma once
// Whether the web process can run in WebKit's bubblewrap sandbox here. WebKit starts every web
// process through bubblewrap once the sandbox is on and never falls back, so a sandbox that
// cannot start would leave a window that never draws. The program therefore tries bubblewrap
// once at start-up with the namespaces WebKit asks for, and turns the sandbox on only when
// that worked; otherwise it runs unsandboxed and says why.
//
// Runs on the main thread at start-up, before the web context exists; no toolkit calls.

#include <chrono>
#include <filesystem>
#include <string>

namespace quelt::platform::linux_adapter {

// Where WebKit looks for bubblewrap (a path compiled into WebKit; PATH plays no part).
inline constexpr const char* kBubblewrapPath = "/usr/bin/bwrap";
inline constexpr std::chrono::milliseconds kSandboxProbeLimit{5000};

enum class WebSandboxOutcome {
  kOn,                     // the probe passed; the sandbox is turned on
  kDisabledByEnvironment,  // WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS is set
  kBwrapMissing,           // no runnable bubblewrap at the path WebKit uses
  kBwrapFailed,            // bubblewrap ran but could not build the sandbox
  kBwrapTimedOut,          // bubblewrap did not finish within the limit
};

struct WebSandboxDecision {
  WebSandboxOutcome outcome = WebSandboxOutcome::kBwrapMissing;
  std::string detail;  // what bubblewrap said when it failed; empty otherwise
  bool enabled() const { return outcome == WebSandboxOutcome::kOn; }
};

// Decides once; `bubblewrap` is kBubblewrapPath except in tests.
WebSandboxDecision decide_web_sandbox(const std::filesystem::path& bubblewrap = kBubblewrapPath,
                                      std::chrono::milliseconds limit = kSandboxProbeLimit);

}  // namespace quelt::platform::linux_adapter
