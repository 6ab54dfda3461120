// The real program with a probe that uses the application the way a person would: it clicks
// through the screens, changes settings, sends a test notification, waits for mail links that
// app_tour.sh delivers from second launches, opens the link dialog and zooms to 200 %. Each
// outcome is printed as
//   probe <name> <ok|err> <json value>
// A "shot" message takes a screenshot of the window (ImageMagick import, into
// $QUELT_PROBE_SHOTS) and answers the page with the event "quelt://probe-shot" once the picture
// is on disk.

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/linux/program/desktop_program_linux.hpp"
#include "platform/linux/shell_host_linux.hpp"
#include "probe_report.hpp"

namespace {

// Runs in the page as one async function. waitFor polls every 50 ms, counts an exception in the
// predicate as "not yet", and throws after its timeout, 60 s by default. The single catch at the
// end then reports "error" and a failed "done", so the first step that fails ends the tour. Steps
// build on the state left by earlier ones: the zoom is reset to 100 % before the later climb to
// 200 %, and the three steps down from there are expected to end at 125 %. A new step has to leave
// the page as the next one expects it.
constexpr const char* kProbeScript = R"JS((async function () {
  const report = (name, ok, value) =>
    window.webkit.messageHandlers.probe.postMessage(JSON.stringify({ name: name, ok: ok, value: value === undefined ? null : value }));
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const $ = (selector) => document.querySelector(selector);
  const $$ = (selector) => Array.from(document.querySelectorAll(selector));
  const text = (selector) => { const el = $(selector); return el ? el.textContent.trim() : null; };
  async function waitFor(what, predicate, timeout) {
    const end = Date.now() + (timeout || 60000);  // a bound on a hang, not on speed
    for (;;) {
      let value = null;
      try { value = predicate(); } catch (error) { value = null; }
      if (value) return value;
      if (Date.now() > end) throw new Error("timed out waiting for " + what);
      await sleep(50);
    }
  }
  function click(selector) {
    const el = $(selector);
    if (!el) throw new Error("missing " + selector);
    el.click();
    return el;
  }
  function key(k, code, extra) {
    window.dispatchEvent(new KeyboardEvent("keydown", Object.assign({ key: k, code: code, ctrlKey: true, bubbles: true, cancelable: true }, extra || {})));
  }
  const shotsTaken = new Set();
  await window.__QUELT__.event.listen("quelt://probe-shot", (event) => shotsTaken.add(event.payload));
  // Painting is slow under Xvfb (software compositing): give each screen a moment.
  async function shot(name) {
    await sleep(1200);
    report("shot", true, name);
    await waitFor("screenshot " + name, () => shotsTaken.has(name), 30000);
  }
  async function section(id) {
    click('[data-testid="section-' + id + '"]');
    await waitFor("section " + id, () => $('[data-testid="settings"][data-section="' + id + '"]'));
    await sleep(150);
  }
  function reasonOf(testId) {
    const control = $('[data-testid="' + testId + '"]');
    const row = control && control.closest(".row");
    const reason = row && row.querySelector(".row-reason");
    return { disabled: control ? control.disabled : null, reason: reason ? reason.textContent : null };
  }

  try {
    await waitFor("the application", () => $('[data-testid="app"]') && !$("#loader"));
    await waitFor("the application on screen", () => performance.getEntriesByName("quelt-app-painted").length > 0);
    const at = (name) => { const entry = performance.getEntriesByName(name)[0]; return entry ? Math.round(entry.startTime) : null; };
    const navigation = performance.getEntriesByType("navigation")[0];
    report("first_paint_ms", true, {
      first_contentful_paint: at("first-contentful-paint"),
      dom_content_loaded: navigation ? Math.round(navigation.domContentLoadedEventEnd) : null,
      app_rendered: at("quelt-app-rendered"),
      app_painted: at("quelt-app-painted"),
    });
    await waitFor("start-up", () => $(".sidebar-foot"));
    report("loaded", true, document.title);
    report("inline_handlers", true, $$("[onclick],[onload],[onerror]").length);
    await shot("inbox");

    // Device sign-in: whatever this build's device commands answer, the page settles on a screen.
    click('[data-testid="nav-account"]');
    const accountScreen = await waitFor("the account screen", () => {
      const page = $('[data-testid="account"]');
      const screen = page && page.dataset.screen;
      const pairing = $('[data-testid="account-pairing"]');
      return screen && screen !== "checking" && !(pairing && pairing.dataset.phase === "starting") && screen;
    }, 60000);
    report("account_screen", true, { screen: accountScreen, text: text('[data-testid="account"] .card') });
    await shot("account");

    // Settings that change the program.
    click('[data-testid="nav-settings"]');
    await waitFor("settings", () => $('[data-testid="settings"]'));
    const tray = $('[data-testid="close-to-tray"]');
    const trayBefore = tray.getAttribute("aria-checked");
    const storedBefore = localStorage.getItem("quelt.closeToTray");
    tray.click();
    // Stored once the program has taken the setting: waited for, not read after a pause.
    await waitFor("close to tray stored", () => tray.getAttribute("aria-checked") !== trayBefore &&
        localStorage.getItem("quelt.closeToTray") !== storedBefore);
    report("close_to_tray", true, { before: trayBefore, after: tray.getAttribute("aria-checked"), stored: localStorage.getItem("quelt.closeToTray") });
    const minimized = await waitFor("start minimized enabled", () => { const el = $('[data-testid="start-minimized"]'); return el && !el.disabled && el; });
    minimized.click();
    await waitFor("start minimized on", () => $('[data-testid="start-minimized"]').getAttribute("aria-checked") === "true");
    report("start_minimized", true, $('[data-testid="start-minimized"]').getAttribute("aria-checked"));
    click('[data-testid="launch-at-login"]');
    await sleep(500);
    report("launch_at_login", true, reasonOf("launch-at-login"));
    await shot("settings-general");

    await section("appearance");
    key("=", "Equal");
    await waitFor("zoom 110 %", () => text('[data-testid="zoom-value"]') === "110 %");
    report("zoom_key", true, text('[data-testid="zoom-value"]'));
    key("+", "NumpadAdd");
    await waitFor("zoom 125 %", () => text('[data-testid="zoom-value"]') === "125 %");
    report("zoom_stored", true, text('[data-testid="zoom-value"]'));
    key("0", "Digit0");
    await waitFor("zoom reset", () => text('[data-testid="zoom-value"]') === "100 %");
    await shot("settings-appearance");

    await section("notifications");
    click('[data-testid="test-notification"]');
    const result = await waitFor("the test result", () => text('[data-testid="test-result"]'), 30000);
    report("test_notification", true, result);
    await shot("settings-notifications");

    await section("mail");
    await sleep(300);
    report("default_mail", true, reasonOf("default-mail"));
    await shot("settings-mail");
    await section("about");
    await waitFor("version", () => text('[data-testid="version"]') !== "Version —");
    report("version", true, text('[data-testid="version"]'));
    click('[data-testid="save-diagnostics"]');
    await sleep(1500);
    await shot("settings-about");

    // Mail links and a notification click, delivered by second launches (app_tour.sh).
    click('[data-testid="nav-inbox"]');
    await waitFor("inbox", () => $('[data-testid="inbox"]'));
    report("awaiting_mailto", true, null);
    await waitFor("every draft", () => $$('[data-testid="draft"]').length >= 12 && $$('[data-testid="opens"] li').length >= 1, 90000);
    const subjects = $$('[data-testid="draft-subject"]').map((el) => el.textContent);
    report("draft_count", true, subjects.length);
    report("draft_first", true, subjects[subjects.length - 1]);
    report("draft_latest", true, subjects[0]);
    report("draft_hostile", true, { subject: subjects.find((s) => s.indexOf("<img") === 0) || null, images: $$('[data-testid="drafts"] img').length });
    report("notification_open", true, text('[data-testid="opens"] li .item-title'));
    window.scrollTo(0, 0);
    await shot("inbox-drafts");

    // An outside link reported by the shell asks first, in the page.
    const opener = click('[data-testid="nav-inbox"]');
    opener.focus();
    await window.__QUELT_NATIVE__.invoke("plugin:event|emit", { event: "quelt://link-activated", payload: "https://example.invalid/page?x=1" });
    await waitFor("the link dialog", () => $('[data-testid="dialog"]'));
    report("link_dialog", true, { detail: text('[data-testid="dialog-detail"]'), focused: document.activeElement === $('[data-testid="dialog-cancel"]') });
    await shot("link-dialog");
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    $('[data-testid="dialog"]').dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    await waitFor("the dialog to close", () => !$('[data-testid="dialog"]'));
    report("link_dialog_closed", true, document.activeElement === opener);

    await window.__QUELT_NATIVE__.invoke("plugin:event|emit", { event: "quelt://link-activated", payload: "quelt:settings/notifications" });
    await waitFor("notification settings", () => $('[data-testid="settings"][data-section="notifications"]'));
    report("settings_link", true, $('[data-testid="settings"]').dataset.section);

    // A second language.
    await section("appearance");
    const language = $('[data-testid="language"]');
    language.value = "de";
    language.dispatchEvent(new Event("change", { bubbles: true }));
    await waitFor("German", () => text('[data-testid="nav-settings"]') === "Einstellungen");
    report("language", true, text('[data-testid="nav-settings"]'));
    await shot("settings-german");
    language.value = "en";
    language.dispatchEvent(new Event("change", { bubbles: true }));
    await waitFor("English", () => text('[data-testid="nav-settings"]') === "Settings");

    // The dark theme, on the inbox with its drafts.
    const theme = $('[data-testid="theme"]');
    theme.value = "dark";
    theme.dispatchEvent(new Event("change", { bubbles: true }));
    await waitFor("the dark theme", () => document.documentElement.dataset.theme === "dark");
    report("theme", true, localStorage.getItem("quelt.theme"));
    click('[data-testid="nav-inbox"]');
    await waitFor("inbox", () => $('[data-testid="inbox"]'));
    await shot("inbox-dark");
    click('[data-testid="nav-settings"]');
    await waitFor("settings", () => $('[data-testid="section-appearance"]'));
    await section("appearance");
    const light = $('[data-testid="theme"]');
    light.value = "system";
    light.dispatchEvent(new Event("change", { bubbles: true }));

    // 200 %: the layout folds into one column and stays readable.
    for (let i = 0; i < 8; i++) key("=", "Equal");
    await waitFor("zoom 200 %", () => text('[data-testid="zoom-value"]') === "200 %");
    report("zoom_200", true, { width: window.innerWidth, sidebarTop: getComputedStyle($(".sidebar")).position });
    await shot("settings-zoom-200");
    click('[data-testid="nav-inbox"]');
    await shot("inbox-zoom-200");
    key("-", "Minus"); key("-", "Minus"); key("-", "Minus");
    await sleep(500);
    click('[data-testid="nav-settings"]');
    await waitFor("settings", () => $('[data-testid="section-appearance"]'));
    await section("appearance");
    // The three steps down are applied one by one; a loaded machine may still be on the way.
    await waitFor("zoom 125 %", () => text('[data-testid="zoom-value"]') === "125 %");
    report("zoom_final", true, text('[data-testid="zoom-value"]'));

    // A burst of calls, answered and refused, while the application runs: every one settles.
    const outcomes = await Promise.all(Array.from({ length: 3000 }, (_, i) =>
      window.__QUELT_NATIVE__.invoke(i % 2 ? "get_interface_zoom" : "tor_status", {}).then(() => "ok", (error) => String(error))));
    report("burst", true, { ok: outcomes.filter((o) => o === "ok").length, refused: outcomes.filter((o) => o === "Command tor_status not found").length });
    report("still_responsive", true, text('[data-testid="zoom-value"]'));
    report("done", true, null);
  } catch (error) {
    report("error", false, String(error && error.message || error));
    report("done", false, null);
  }
})();)JS";

// Runs import as a child process and blocks the caller until it has exited, which lets the caller
// treat the return as the moment to answer the page. The result isn't returned; a failed spawn is
// reported on stdout instead.
void take_screenshot(const std::string& folder, const std::string& name) {
  // With folder "/tmp/shots" and name "inbox" the picture goes to "/tmp/shots/inbox.png". The
  // folder isn't created here, so it has to exist. Names have to differ within a run: a repeated
  // one would write to the same path, and the page, which keeps the names already answered, would
  // not wait for the second picture.
  const std::string path = folder + "/" + name + ".png";
  // The arguments go straight to the program without a shell, so the space in the title and spaces
  // in the path need no quoting. import picks the window by this title, which therefore has to
  // match the one the program gives its main window. The casts only satisfy the gchar** parameter,
  // and path stays alive until the call returns, so its pointer remains valid. The closing nullptr
  // marks the end of the list.
  gchar* argv[] = {const_cast<gchar*>("import"), const_cast<gchar*>("-window"),
                   const_cast<gchar*>("Quelt Mail"), const_cast<gchar*>(path.c_str()), nullptr};
  // GLib expects an error pointer to be null on entry and sets it only on failure.
  GError* error = nullptr;
  gint status = 0;
  // The null working directory and environment are inherited, so import sees the same DISPLAY as
  // this program. The search flag is needed because "import" carries no directory. With null
  // output buffers, whatever the child prints goes to this program's own stdout and stderr. A
  // false return means the spawn itself failed, for example because ImageMagick isn't installed.
  if (!g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr,
                    &status, &error)) {
    // Takes the form of the other probe lines, under the name "screenshot", so it appears in the
    // same stream as the script's reports.
    std::printf("probe screenshot err \"%s\"\n",
                error != nullptr ? error->message : "spawn failed");
    // Frees the message and has no effect if the pointer is still null, so it needs no check of
    // its own.
    g_clear_error(&error);
  }
}

}  // namespace

// Prepares a hook that attaches the script to the shell, then hands control to the real program.
// The script drives the tour from inside the page; this side acts only on "shot" reports, and the
// callback lets the others pass.
int main(int argc, char** argv) {
  // getenv gives null for an unset variable, and a std::string must not be built from null, hence
  // the test on the next line.
  const char* shots_env = std::getenv("QUELT_PROBE_SHOTS");
  // Unset and empty mean the same: no pictures are taken. The tour still runs in full, because the
  // answering event is sent in both cases.
  const std::string shots = shots_env != nullptr ? shots_env : "";
  quelt::platform::linux_adapter::DesktopProgramOptions options;
  // The hook and the callback inside it hold references to shots, which lives in main. That works
  // because run_desktop_program is called from this same function, so shots outlives the program's
  // run.
  options.customize_for_testing = [&shots](quelt::platform::linux_adapter::GtkShellHost& shell) {
    // The callback receives the reports of the script. It captures shell by reference because
    // answering a "shot" needs the same shell that hosts the page, so the shell has to stay alive
    // as long as reports can arrive.
    quelt::e2e::print_probe_reports(
        shell, kProbeScript, [&shell, &shots](const quelt::e2e::ProbeReport& report) {
          // The type is checked before the value is read, since get<std::string> throws for any
          // other JSON type. Reports such as "loaded" or "zoom_key" need no answer and end here.
          if (report.name != "shot" || !report.value.is_string()) return;
          // The same text names the file and goes back as the event's payload. The page looks for
          // exactly this name in its set, so it must not be altered on the way; dump() turns inbox
          // into the JSON string "inbox", as the payload is JSON.
          const std::string shot = report.value.get<std::string>();
          // Only the picture depends on the folder. If the event were skipped too, the page would
          // wait 30 s for it and then give up the whole tour.
          if (!shots.empty()) {
            // Has to come before the event: the page goes on to its next screen as soon as the
            // answer arrives, so answering first could put the wrong screen in the picture.
            take_screenshot(shots, shot);
          }
          (void)shell.emit("quelt://probe-shot", nlohmann::json(shot).dump(), "main");
        });
  };
  // Returns when the program ends, and its result becomes the exit status. A tour step that failed
  // doesn't change that status here; it shows only in the printed "error" and "done" lines.
  return quelt::platform::linux_adapter::run_desktop_program(argc, argv, options);
}
