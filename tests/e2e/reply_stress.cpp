// The real program under load on its command channel: the page makes 5,000 calls one after
// another, then 1,000 at once (own commands, refused built-ins and unknown names mixed), and
// reports how many were answered as expected, and integers too wide for 64 bits. Then long calls:
// PBKDF2 at its iteration limit and a large argument, during which the main loop must keep running
// (a timer of this program measures its longest pause) and a short command must still answer at
// once. This program prints
//   stress <name> <json value>
// lines; the script then closes the window as a user would.

#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/linux/program/desktop_program_linux.hpp"
#include "platform/linux/shell_host_linux.hpp"

namespace {

// Each call in the list is wrapped by expect, which turns both outcomes into a boolean, so a
// refused command counts as a result instead of rejecting Promise.all. With eight entries in the
// list, 5,000 sequential calls run each one 625 times and 1,000 overlapping calls 125 times, so
// full marks are 5000 and 1000. The sessionStorage flag outlives location.reload(), so when the
// script runs again in the new document it takes the short branch, whose full mark is 1000 (500 in
// turn plus 500 at once). The flag must be set before the reload, or the whole script would start
// over.
constexpr const char* kStressScript = R"JS((async function () {
  const report = (name, value) =>
    window.webkit.messageHandlers.probe.postMessage(JSON.stringify({ name: name, value: value }));
  const native = window.__QUELT_NATIVE__;
  if (!native) { report("bridge", "no bridge global"); return; }
  const expect = (promise, check) =>
    promise.then(function (value) { return check(true, value); },
                 function (error) { return check(false, error); });
  // After the reload below (calls of the old document were still in flight): the channel
  // answers the new document's calls, one after another and all at once.
  if (sessionStorage.getItem("stress_reloaded") === "1") {
    const zoom = function () { return expect(native.invoke("get_interface_zoom", {}),
                                             function (ok, v) { return ok && v === 1; }); };
    let answered = 0;
    for (let i = 0; i < 500; i++) if (await zoom()) answered++;
    const all = [];
    for (let i = 0; i < 500; i++) all.push(zoom());
    answered += (await Promise.all(all)).filter(Boolean).length;
    report("after_reload", answered);
    report("done", true);
    return;
  }
  const calls = [
    function () { return expect(native.invoke("get_interface_zoom", {}),
                                function (ok, v) { return ok && v === 1; }); },
    function () { return expect(native.invoke("hide_dock_on_close_supported", {}),
                                function (ok, v) { return ok && v === false; }); },
    function () { return expect(native.invoke("crypto_hmac_sign", { key: [1, 2], data: [3] }),
                                function (ok, v) { return ok && v.length === 32; }); },
    function () { return expect(native.invoke("plugin:window|set_theme", {}),
                                function (ok, v) { return !ok && /not allowed by ACL/.test(v); }); },
    function () { return expect(native.invoke("tor_start", {}),
                                function (ok, v) { return !ok && v === "Command tor_start not found"; }); },
    function () { return expect(native.invoke("set_unread_badge", { count: 1.5 }),
                                function (ok, v) { return !ok && /invalid type/.test(v); }); },
    function () { return expect(native.invoke("open_external_url", { url: 5 }),
                                function (ok, v) { return !ok && /invalid args/.test(v); }); },
    // 2^64 reaches the program as the integer literal 18446744073709552000.
    function () { return expect(native.invoke("set_unread_badge", { count: 18446744073709551616 }),
                                function (ok, v) { return !ok && v === "invalid args `count` for " +
                                  "command `set_unread_badge`: invalid value: integer " +
                                  "18446744073709552000, expected u32"; }); },
  ];
  let sequential = 0;
  for (let i = 0; i < 5000; i++) {
    if (await calls[i % calls.length]()) sequential++;
  }
  report("sequential", sequential);
  const overlapping = [];
  for (let i = 0; i < 1000; i++) overlapping.push(calls[i % calls.length]());
  const answered = await Promise.all(overlapping);
  report("overlapping", answered.filter(Boolean).length);

  // Integers too wide for 64 bits, as the page's JSON writes them: refused as out of range with
  // the digits the page sent, also in an argument large enough to be read on a worker.
  const refusal = async function (command, args) {
    try { await native.invoke(command, args); return "accepted"; } catch (error) { return error; }
  };
  report("wide_negative", await refusal("sync_socket_close", { id: -1e20 }));
  const wideData = new Array(600000).fill(7);
  wideData.push(18446744073709551616);
  report("wide_large_argument", await refusal("crypto_hmac_sign", { key: [1], data: wideData }));
  report("wide_raw", typeof JSON.rawJSON !== "function" ? "no JSON.rawJSON" :
    await refusal("set_unread_badge", { count: JSON.rawJSON("100000000000000000000000000000") }));

  // Long calls. The main loop's longest pause is measured by the program between "long_begin"
  // and "long_end"; meanwhile a short command answers, and the page's own timer runs.
  const clock = function () { return Date.now(); };
  report("long_begin", true);
  await new Promise(function (resolve) { setTimeout(resolve, 100); });
  let ticks = 0;
  const ticker = setInterval(function () { ticks++; }, 10);
  const started = clock();
  const pbkdf2 = native.invoke("crypto_pbkdf2", { password: [1, 2, 3], salt: [4, 5, 6],
    iterations: 2000000, hash: "SHA-512", bits: 1024 });
  const big = new Array(3000000).fill(7);
  const hmac = native.invoke("crypto_hmac_sign", { key: [1], data: big });
  await new Promise(function (resolve) { setTimeout(resolve, 50); });
  const asked = clock();
  const zoom = await native.invoke("get_interface_zoom", {});
  const zoomMs = clock() - asked;
  let derived, signed;
  try { derived = await pbkdf2; } catch (error) { derived = error; }
  try { signed = await hmac; } catch (error) { signed = error; }
  const longMs = clock() - started;
  clearInterval(ticker);
  report("long_end", true);
  report("pbkdf2_length", Array.isArray(derived) ? derived.length : derived);
  report("hmac_length", Array.isArray(signed) ? signed.length : signed);
  report("short_call_during_long_ms", zoom === 1 ? zoomMs : -1);
  report("long_call_ms", longMs);
  report("page_timer_ticks", ticks);
  let limit;
  try { limit = await native.invoke("crypto_pbkdf2", { password: [1], salt: [1],
    iterations: 2000001, hash: "SHA-256", bits: 256 }); } catch (error) { limit = error; }
  report("pbkdf2_over_limit", limit);
  sessionStorage.setItem("stress_reloaded", "1");
  for (let i = 0; i < 300; i++) native.invoke("crypto_hmac_sign", { key: [1], data: [i & 255] });
  location.reload();
})();)JS";

// The main loop's pulse: a 10 ms timer on it, and the longest pause between two of its ticks
// while the page's long calls run.
struct Pulse {
  // Monotonic time of the latest tick in microseconds; 0 means that no tick has happened yet.
  gint64 last_tick = 0;
  // Microseconds as well; turned into milliseconds only when printed.
  gint64 longest = 0;
  // True between the page's "long_begin" and "long_end". Ticks outside that span still move
  // last_tick but do not count towards longest.
  bool measuring = false;
};
// Shared by the timer callback and the probe callback without a lock, so both have to run on the
// main loop's thread.
Pulse pulse;

// A blocked main loop cannot run its timers, so a pause shows up as a late tick: if the loop
// stalls for 250 ms, the next tick finds a gap of about 250,000 microseconds. Besides the timer,
// the "long_end" handler calls this directly.
gboolean on_tick(gpointer) {
  // The monotonic clock does not jump when the system time is set, so a gap is real elapsed time.
  const gint64 now = g_get_monotonic_time();
  // Without the test for 0, a first tick would count the clock's whole value as one pause.
  if (pulse.measuring && pulse.last_tick != 0) {
    pulse.longest = std::max(pulse.longest, now - pulse.last_tick);
  }
  // Updated even when not measuring, so that each gap is taken from the tick just before it.
  pulse.last_tick = now;
  // Keeps the timer installed; returning G_SOURCE_REMOVE would end the pulse after one tick.
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  quelt::platform::linux_adapter::DesktopProgramOptions options;
  // The hook receives the shell host, where both the pulse timer and the page script are attached.
  options.customize_for_testing = [](quelt::platform::linux_adapter::GtkShellHost& shell) {
    // Added to the default main context, the same loop whose pauses are to be measured. The timer
    // runs for the whole program, not just during the long calls.
    g_timeout_add(10, on_tick, nullptr);
    shell.add_probe_for_testing(kStressScript, [](const std::string& text) {
      // Parsing with exceptions turned off yields a discarded value for malformed text. That is
      // not an object, so the next line drops the message.
      auto message = nlohmann::json::parse(text, nullptr, false);
      if (!message.is_object()) return;
      const std::string name = message.value("name", "");
      if (name == "long_begin") {
        // Starts from a clean state with the current time as last tick, so the first gap begins at
        // this message and earlier pauses are forgotten.
        pulse = Pulse{g_get_monotonic_time(), 0, true};
      } else if (name == "long_end") {
        // Closes the last gap by hand. If the loop was blocked right up to this message, no timer
        // tick has seen that pause yet. This has to come before measuring is cleared, or on_tick
        // would ignore the gap.
        on_tick(nullptr);
        pulse.measuring = false;
        // Whole milliseconds, rounded down: 12,900 microseconds prints as 12. This line comes out
        // before the "long_end" line itself.
        std::printf("stress main_loop_longest_pause_ms %lld\n",
                    static_cast<long long>(pulse.longest / 1000));
      }
      // Every message is printed, "long_begin" and "long_end" included. dump() escapes line breaks
      // inside strings, so one report stays on one line. JSON.stringify leaves out an undefined
      // value, and the lookup then yields null.
      std::printf("stress %s %s\n", name.c_str(), message["value"].dump().c_str());
      // Output to a pipe is buffered in blocks; without the flush a reader waiting for "done"
      // would not see it while the window is still open.
      std::fflush(stdout);
    });
  };
  // Blocks until the program ends and passes its exit code on. Nothing here quits after "done";
  // the window has to be closed from outside.
  return quelt::platform::linux_adapter::run_desktop_program(argc, argv, options);
}
