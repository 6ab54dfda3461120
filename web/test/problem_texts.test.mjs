// Failure texts say what happened and what helps in the person's language, then the reference
// code; the native side's own words never stand in for the sentence. The failures below are what
// the native side answers on this desktop.
import assert from "node:assert/strict";
import { test } from "node:test";

import { de } from "../src/core/i18n/de.js";
import { en } from "../src/core/i18n/en.js";
import { translator } from "../src/core/i18n.js";
import {
  bridgeProblem,
  defaultMailProblem,
  downloadProblem,
  isNoDesktopSettings,
  isNoHandler,
  notificationSettingsProblem,
  syncStoppedText,
} from "../src/core/problem_texts.js";

const EN = translator("en");
const DE = translator("de");

test("failures of the system's opener: no handler, no settings page, or something else", () => {
  const cases = [
    ["Operation not supported", true, false],
    ["no application can open it", true, false],
    ["No application is registered as handling this file", true, false],
    ["this desktop has no notification settings to open", false, true],
    ["this desktop has no default applications settings to open", false, true],
    ["this desktop has no such settings page", false, true],
    ["Failed to execute child process “gio-launch” (No such file or directory)", false, false],
    ["the link is outside the open scope", false, false],
  ];
  for (const [text, noHandler, noSettings] of cases) {
    assert.equal(isNoHandler(text), noHandler, text);
    assert.equal(isNoDesktopSettings(text), noSettings, text);
  }
});

test("each failure reads as a sentence that says what helps, then its reference, in English and German", () => {
  const cases = [
    {
      text: (t) => bridgeProblem(t, "Operation not supported"),
      en: "The Quelt Mail bridge is not installed on this computer, so nothing can take this account over. Install the bridge, then set it up again. Reference: bridge:operation_not_supported",
      de: /^Die Quelt-Mail-Bridge ist auf diesem Computer nicht installiert.* Referenz: bridge:operation_not_supported$/,
    },
    {
      text: (t) => bridgeProblem(t, "Failed to execute child process (Permission denied)"),
      en: "The mail bridge could not be started. Try again. Reference: bridge:failed_to_execute_child_process_permissi",
      de: /^Die Mail-Bridge konnte nicht gestartet werden\. .* Referenz: bridge:failed_to_execute_child_process_permissi$/,
    },
    {
      text: (t) => notificationSettingsProblem(t, "this desktop has no notification settings to open"),
      en: "This desktop has no notification settings that Quelt Mail can open. Look for them in your desktop's own settings. Reference: notify_settings:this_desktop_has_no_notification_setting",
      de: /^Dieser Desktop hat keine Benachrichtigungseinstellungen.* Referenz: notify_settings:this_desktop_has_no_notification_setting$/,
    },
    {
      text: (t) => defaultMailProblem(t, "this desktop has no default applications settings to open"),
      en: "This desktop has no settings for default apps that Quelt Mail can open. Choose the mail app in your desktop's own settings. Reference: default_mail:this_desktop_has_no_default_applications",
      de: /^Dieser Desktop hat keine Einstellungen für Standard-Apps.* Referenz: default_mail:/,
    },
    {
      text: (t) => downloadProblem(t, "open", "Operation not supported"),
      en: "No app on this computer opens this kind of file. Reference: open:operation_not_supported",
      de: /^Keine App auf diesem Computer öffnet diese Art von Datei\. Referenz: open:operation_not_supported$/,
    },
    {
      text: (t) => downloadProblem(t, "reveal", "the file manager did not answer"),
      en: "The file could not be shown in its folder. Reference: reveal:the_file_manager_did_not_answer",
      de: /^Die Datei konnte nicht in ihrem Ordner gezeigt werden\. Referenz: reveal:/,
    },
  ];
  for (const c of cases) {
    assert.equal(c.text(EN), c.en);
    assert.match(c.text(DE), c.de);
  }
});

test("the sync connection's stop reasons read in the person's language; an unknown one keeps its reference", () => {
  for (const reason of ["lockdown", "signed out", "account removed", "erased", "session expired", "authentication keeps failing", "no socket for this address"]) {
    const english = syncStoppedText(EN, reason);
    const german = syncStoppedText(DE, reason);
    assert.match(english, /^Stopped/, reason);
    assert.match(german, /^Angehalten/, reason);
    assert.ok(!german.includes(reason), `${reason} in ${german}`);
  }
  assert.equal(syncStoppedText(EN, "sync_socket_open is not available in this build"), "Stopped. Reference: sync:sync_socket_open_is_not_available_in_thi");
});

test("no failure text of either language embeds a native fragment", () => {
  for (const catalogue of [en, de]) {
    for (const [key, text] of Object.entries(catalogue)) assert.ok(!text.includes("{{error}}") && !text.includes("{{reason}}"), key);
  }
});
