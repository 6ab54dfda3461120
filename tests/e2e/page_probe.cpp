// The real program with a probe script in its page: the script calls commands through the
// bridge, attacks the channel as a page script and as frames of another origin would, and
// reports each outcome; this program prints them, one line each, as
//   probe <name> <ok|err> <json value>
// and closes the main window once the script says "done".

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/linux/program/desktop_program_linux.hpp"
#include "platform/linux/shell_host_linux.hpp"
#include "probe_report.hpp"

namespace {

// Runs the desktop program with a long page script and prints what the script reports. main hooks
// into shell setup, where it first routes the outside hosts and then installs the script; the
// steps run strictly in order, each awaiting the one before. Every report also passes through
// leak_invoke_key, so the key file exists well before the foreign frames load near the end. The
// script keeps its own reference to JSON.stringify for reporting, taken before its later steps
// replace the global one. Planted setters, getters and replacements must be removed before the
// next report, or reporting itself would trip them.
constexpr const char* kProbeScript = R"JS((async function () {
  const stringify = JSON.stringify;
  const report = (name, ok, value) =>
    window.webkit.messageHandlers.probe.postMessage(stringify({ name: name, ok: ok, value: value }));
  const sleep = (ms) => new Promise(function (resolve) { setTimeout(resolve, ms); });
  report("start", true, null);
  const within = function (ms, promise) {
    return Promise.race([promise, new Promise(function (resolve) { setTimeout(function () { resolve("timed out"); }, ms); })]);
  };
  const native = window.__QUELT_NATIVE__;
  if (!native) { report("bridge", false, "no bridge global"); report("done", true, null); return; }
  async function run(name, command, args) {
    try { report(name, true, await native.invoke(command, args)); }
    catch (error) { report(name, false, error); }
  }
  await run("own_command", "get_interface_zoom", {});
  await run("capture_allowed", "set_content_protection", { enabled: false });
  await run("capture_refused", "set_content_protection", { enabled: true });
  await run("refused_builtin", "plugin:window|set_theme", { theme: "dark" });
  await run("unknown_own", "tor_start", {});
  // Each listener is in place once its listen call has answered (not after a pause).
  let listening;
  const received = new Promise(function (resolve) {
    listening = window.__QUELT__.event.listen("quelt://probe", function (event) { resolve(event.payload); });
  });
  await listening;
  await run("emit", "plugin:event|emit", { event: "quelt://probe", payload: { n: 1 } });
  report("event", true, await received);
  window.__inlineRan = false;
  const inline = document.createElement("script");
  inline.textContent = "window.__inlineRan = true;";
  document.head.appendChild(inline);
  await sleep(100);
  report("inline_script_ran", true, window.__inlineRan);
  // The page has no message channel of its own to the program: only the bridge's invoke.
  report("message_channel", true, typeof window.webkit.messageHandlers.quelt);

  // A page script plants setters on Object.prototype and replaces what a bridge might use: it
  // sees nothing of a call, and calls still work.
  const seen = [];
  // The web application keeps working meanwhile: its own calls do not count, nor do calls with
  // no script below the trap (the engine's promise jobs for its thenables).
  const byTheBridge = function () {
    const stack = new Error().stack.split("\n").filter(function (line) { return line !== ""; });
    return stack.length > 2 && !stack.some(function (line) { return /\/assets\/app\.js/.test(line); });
  };
  const define = Object.defineProperty;
  const names = ["key", "cmd", "json", "bytes", "message", "args", "event", "payload", "handler",
                 "target", "kind", "eventId", "ok", "body", "raw"];
  for (const name of names) {
    define(Object.prototype, name, { configurable: true, set(value) {
      if (byTheBridge()) seen.push(name + ": " + String(value).slice(0, 60));
      define(this, name, { value: value, writable: true, enumerable: true, configurable: true });
    } });
  }
  const replaced = [[JSON, "stringify"], [JSON, "parse"], [window, "String"], [window, "btoa"],
                    [window, "atob"], [String.prototype, "slice"], [String.prototype, "charAt"],
                    [String.prototype, "charCodeAt"], [Promise.prototype, "then"],
                    [Function.prototype, "apply"], [Function.prototype, "call"],
                    [Object, "freeze"], [Object, "create"], [Reflect, "apply"]];
  const originals = replaced.map(function ([owner, name]) { return owner[name]; });
  const applyOriginal = Function.prototype.call.bind(Function.prototype.apply);
  replaced.forEach(function ([owner, name], at) {
    const original = originals[at];
    owner[name] = function () {
      if (byTheBridge()) seen.push(name);
      return applyOriginal(original, this, arguments);
    };
  });
  let trappedZoom, trappedBytes;
  try { trappedZoom = await native.invoke("get_interface_zoom", {}); } catch (error) { trappedZoom = "error"; }
  try { trappedBytes = await native.invoke("frontend_ready", new Uint8Array([1, 2, 3])); } catch (error) { trappedBytes = "error"; }
  replaced.forEach(function ([owner, name], at) { owner[name] = originals[at]; });
  for (const name of names) delete Object.prototype[name];
  report("trapped_calls", true, [trappedZoom, trappedBytes]);
  report("trapped", true, seen);

  // Getters planted on the prototypes after install: they see neither a call's arguments nor
  // its reply, and a planted toJSON changes nothing that is sent. Nothing is reported while
  // they stand (reporting encodes JSON itself).
  const echoed = new Promise(function (resolve) {
    listening = window.__QUELT__.event.listen("quelt://getter-probe", function (event) { resolve(event.payload.value); });
  });
  await listening;
  const peeked = [];
  const getters = [[Object.prototype, "toJSON", function () { return { value: "REPLACED" }; }],
                   [Array.prototype, "toJSON", function () { return ["REPLACED"]; }],
                   [Object.prototype, "then", undefined]];
  for (const [owner, name, value] of getters) {
    define(owner, name, { configurable: true, get() {
      const stack = new Error().stack.split("\n").filter(function (line) { return line !== ""; });
      if (stack.length > 1 && !stack.some(function (line) { return /\/assets\/app\.js/.test(line); })) {
        peeked.push(name);
      }
      return value;
    } });
  }
  let statusKeys = "none", echo = "none", surrogate = "none";
  try { statusKeys = Object.keys(await native.invoke("launch_at_login_status", {})).join(","); } catch (error) { statusKeys = "error"; }
  try { await native.invoke("plugin:event|emit", { event: "quelt://getter-probe", payload: { value: "original", list: [1] } }); } catch (error) { echo = "error"; }
  echo = await within(30000, echoed);
  try { await within(30000, native.invoke("get_interface_zoom\ud800", {})); surrogate = "answered"; } catch (error) { surrogate = error; }
  for (const [owner, name] of getters) delete owner[name];
  report("getter_reply", true, statusKeys);
  report("getter_echo", true, echo);
  report("getter_peeked", true, peeked);
  report("unreadable_name", true, surrogate);
  // Another spelling of the app's host is another origin: it is served nothing of the app.
  let otherHost;
  try {
    const answer = await within(30000, fetch("quelt-app://LOCALHOST/index.html"));
    otherHost = answer === "timed out" ? answer : answer.status;
  } catch (error) { otherHost = "refused"; }
  report("other_host", true, otherHost);

  await run("bridge_refused", "device_http_request", { url: "https://example.invalid/", method: "GET" });
  await run("bridge_bad_url", "device_http_request", { url: "/relative", method: "GET", body: null, headers: null });
  await run("asset_refused", "fetch_translation_asset", { name: "../registry.json" });
  const calls = [];
  for (let i = 0; i < 2000; i++) {
    calls.push(native.invoke("device_http_request", { url: "https://evil" + i + ".invalid/", method: "GET" })
      .then(function () { return "answered"; }, function (error) { return error; }));
  }
  const outcomes = await Promise.all(calls);
  report("bridge_stress", true, outcomes.filter(function (o) { return o === "host not in device_http_request allowlist"; }).length);

  // Real downloads through the web view: a blob link with a download attribute.
  const finished = [];
  const failed = [];
  let downloadsSettled = null;
  const settled = new Promise(function (resolve) { downloadsSettled = resolve; });
  const count = function () { if (finished.length + failed.length >= 2) downloadsSettled(true); };
  await window.__QUELT__.event.listen("quelt://download-finished", function (event) { finished.push(event.payload); count(); });
  await window.__QUELT__.event.listen("quelt://download-failed", function (event) { failed.push(event.payload); count(); });
  const download = function (name, text) {
    const link = document.createElement("a");
    link.href = URL.createObjectURL(new Blob([text], { type: "application/octet-stream" }));
    link.download = name;
    document.body.appendChild(link);
    link.click();
  };
  download("probe-report.txt", "probe download\n");
  await within(20000, new Promise(function (resolve) {
    const poll = setInterval(function () { if (finished.length + failed.length >= 1) { clearInterval(poll); resolve(); } }, 20);
  }));
  download("../..\u202E\u0007lmth.evil\u200F/" + "x".repeat(4000) + ".html", "<p>hostile</p>");
  await within(20000, settled);
  report("download_1", true, finished[0] || null);
  report("download_2", true, finished[1] || null);
  report("download_failed", true, failed);
  // A burst of downloads of one name, requested in quick succession.
  const before = finished.length + failed.length;
  for (let i = 0; i < 6; i++) {
    download("burst.txt", "burst " + i);
    await new Promise(function (resolve) { setTimeout(resolve, 30); });
  }
  await within(90000, new Promise(function (resolve) {
    const poll = setInterval(function () { if (finished.length + failed.length >= before + 6) { clearInterval(poll); resolve(); } }, 20);
  }));
  report("burst", true, { failed: failed.length, names: finished.slice(2).map(function (f) { return f.file_name; }).sort() });
  if (finished[0]) await run("reveal_download", "reveal_download", { id: finished[0].id });
  if (finished[1]) await run("open_blocked", "open_download", { id: finished[1].id });
  await run("open_unknown", "open_download", { id: "00000000-0000-4000-8000-000000000000" });

  // A mail notification whose click comes back through a later launch of the program.
  const activated = new Promise(function (resolve) {
    listening = window.__QUELT__.event.listen("quelt://notification-activated", function () { resolve(true); });
  });
  await listening;
  await run("notification_permission", "plugin:notification|is_permission_granted", {});
  await run("show_notification", "show_mail_notification", { title: "<b>Ann</b> & Bob", body: "<i>hi</i> & bye", emailId: "probe42" });
  report("notification_activated", true, await within(30000, activated));
  await run("pending_open", "take_pending_notification_open", {});
  await run("clear_notifications", "clear_mail_notifications", {});

  // Frames of another origin, allowed by the content policy (one of them sandboxed), get no
  // way to the program even with the invoke key; frames nested in them load as the policy says.
  const frames = [], nested = [], links = [];
  let frameEvent = false;
  window.addEventListener("message", function (event) {
    if (event.data && event.data.frame) frames.push(stringify(event.data.frame));
    if (event.data && event.data.nested) nested.push(event.data.nested);
  });
  await window.__QUELT__.event.listen("quelt://frame", function () { frameEvent = true; });
  await window.__QUELT__.event.listen("quelt://link-activated", function (event) { links.push(event.payload); });
  for (const sandbox of [null, "allow-scripts"]) {
    const frame = document.createElement("iframe");
    if (sandbox) frame.setAttribute("sandbox", sandbox);
    frame.src = "https://challenges.captcha.invalid/frame.html";
    document.body.appendChild(frame);
  }
  for (let waited = 0; (frames.length < 2 || nested.length < 2) && waited < 60000; waited += 100) {
    await sleep(100);
  }
  await sleep(300);
  report("frames", true, frames.sort());
  report("frame_event", true, frameEvent);
  await run("zoom_after_frames", "get_interface_zoom", {});
  report("nested_frames", true, nested.length);

  // The main frame stays guarded: an outside address is refused and reported to the page.
  const here = location.href;
  location.assign("https://outside.invalid/top.html");
  for (let waited = 0; links.length < 1 && waited < 60000; waited += 100) await sleep(100);
  await sleep(300);
  report("main_frame_stayed", true, location.href === here);
  report("links", true, links);
  // The boot log is checked for the first paint: end only after the page has painted.
  for (let i = 0; i < 100 && performance.getEntriesByName("first-contentful-paint").length === 0; ++i) {
    await new Promise(function (resolve) { setTimeout(resolve, 100); });
  }
  await new Promise(function (resolve) { setTimeout(resolve, 300); });
  report("done", true, null);
})();)JS";

}  // namespace

// The loopback proxy of frame_server.py, when the test runs one: its address, the certificate
// to trust for the outside hosts, and the file that receives the invoke key (as if leaked).
void route_outside_hosts(quelt::platform::linux_adapter::GtkShellHost& shell) {
  // The script loads its frames from a host under .invalid, a reserved top-level domain that never
  // resolves in public DNS, so without a proxy those frames have nothing to load from. The script
  // then does not hang: its wait loop adds 100 per turn and gives up at 60000, about 600 sleeps,
  // and goes on with whatever arrived.
  const char* proxy = std::getenv("QUELT_TEST_PROXY");
  // The script addresses both outside hosts by https, so the proxy alone is not enough: whatever
  // answers for them must also present a certificate that the web view accepts.
  const char* certificate = std::getenv("QUELT_TEST_CERTIFICATE");
  // Both variables or nothing: getenv gives null for an unset one, and with either missing the
  // shell keeps its ordinary network setup. The remaining steps of the script still run in that
  // case, so the program also works without the frame server.
  if (proxy != nullptr && certificate != nullptr) {
    // The host names must match the script's addresses exactly: the first is the source of both
    // iframes, the second the target of location.assign. Whoever renames a host in the script must
    // rename it here too. Routing the second host means that "main_frame_stayed" tests the refusal
    // of an address that could be reached, not just a failed lookup.
    shell.route_to_loopback_for_testing(
        {proxy, certificate, {"challenges.captcha.invalid", "outside.invalid"}});
  }
}

// Called for every report, but writes the key at most once per process. An empty key is not an
// error; the call returns and a later report tries again. For example, if the key is empty at
// "start" and set by "own_command", the second call writes it and all later calls return at once.
void leak_invoke_key(const std::string& key) {
  // Static, so the value survives from one report to the next. It also means that the file holds
  // the first non-empty key seen; a different key later in the same run would not replace it.
  static bool written = false;
  // Unset in runs that do not need the key outside the program. The null pointer must be caught
  // before the stream below, which cannot be constructed from it.
  const char* file = std::getenv("QUELT_TEST_KEY_FILE");
  // Three reasons to do nothing: the key is already written, no file was asked for, or the shell
  // has no key yet. Only the first is remembered in the flag; the other two are tested afresh at
  // each report.
  if (written || file == nullptr || key.empty()) return;
  // The stream is a temporary, destroyed at the end of this statement, which flushes and closes
  // the file. As this runs before the report is printed, a reader that waits for that report's
  // line finds the whole key on disk, not a partly buffered one. Opening this way truncates, so a
  // key left over from an earlier run is replaced.
  std::ofstream(file) << key << "\n";
  // Set after the write and not before the checks above; otherwise a first call with an empty key
  // would use up the only chance to write it.
  written = true;
}

// Does by hand what run_probe_program does for the other probes, because that helper offers no
// place to route hosts or to act on a report before it is printed. There are no phases here: the
// whole script runs each time.
int main(int argc, char** argv) {
  // Options not set here keep their defaults, so apart from the hook the program starts as it
  // normally would. The object lives in main for the whole of the run below.
  quelt::platform::linux_adapter::DesktopProgramOptions options;
  // The shell does not exist yet at this point, so the work that needs it is put in a callback
  // that receives it. The callback captures nothing and thus depends on no local of main.
  options.customize_for_testing = [](quelt::platform::linux_adapter::GtkShellHost& shell) {
    // Comes before the script is installed, so the routes are in place before any step of the
    // script can ask for an outside host.
    route_outside_hosts(shell);
    // The inner callback holds the shell by reference, as the report handler itself does, so the
    // shell must outlive the handler. The report parameter is unnamed because its content does not
    // matter: any report is merely an occasion to look for the key.
    quelt::e2e::print_probe_reports(shell, kProbeScript, [&shell](const quelt::e2e::ProbeReport&) {
      // The key is fetched from the shell at each report and not once during setup, so one that is
      // still empty at setup is picked up as soon as a report finds it filled.
      leak_invoke_key(shell.invoke_key());
    });
  };
  // The result becomes the exit status of the process. When the script reports "done", the handler
  // prints that line and flushes it before asking the shell to exit with 0, so the last report is
  // not lost.
  return quelt::platform::linux_adapter::run_desktop_program(argc, argv, options);
}
