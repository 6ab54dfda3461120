// The settings page: one section at a time, chosen from the list on its side (or opened from a
// "quelt:settings/<section>" link).
import { useState } from "preact/hooks";

import type { QueltApp, SettingsSection, Theme } from "../core/app.js";
import { SETTINGS_SECTIONS } from "../core/app.js";
import { isLanguage, LANGUAGES, type Translate } from "../core/i18n.js";
import type { MessageKey } from "../core/i18n.js";
import type { NotificationPrefs } from "../core/notifications.js";
import { ZOOM_MAX, ZOOM_MIN } from "../core/zoom.js";
import { defaultMailProblem, notificationSettingsProblem, problemText } from "../core/problem_texts.js";
import { NOTIFICATION_SETTINGS_URL, shellOpen } from "../core/shell_open.js";
import type { ConnectionMethod } from "../core/service.js";
import { Button, Card, InlineNotice, SettingRow, SwitchRow } from "./controls.js";
import { useObservable } from "./use_observable.js";

const SECTION_TITLES: Record<SettingsSection, MessageKey> = {
  general: "settings.section.general",
  appearance: "settings.section.appearance",
  notifications: "settings.section.notifications",
  mail: "settings.section.mail",
  links: "settings.section.links",
  about: "settings.section.about",
};

function desktopOnly(app: QueltApp, t: Translate): string | null {
  return app.insideShell ? null : t("settings.desktopOnly");
}

function GeneralSection(props: { app: QueltApp; t: Translate }) {
  const { app, t } = props;
  const closeToTray = useObservable(app.closeToTray);
  const launch = useObservable(app.launch.view);
  const outside = desktopOnly(app, t);
  const status = launch.status;
  const launchReason =
    outside ??
    (launch.launchUnavailable !== null
      ? t("settings.unavailable")
      : status === null
        ? t("settings.launch.unsupported")
        : status.needsInstall
          ? t("settings.launch.needsInstall")
          : null);
  const minimizedReason =
    outside ?? (launch.startMinimizedUnavailable !== null ? t("settings.unavailable") : status === null ? t("settings.launch.unsupported") : null);
  return (
    <Card title={t("settings.section.general")}>
      <SwitchRow
        label={t("settings.closeToTray.label")}
        hint={t("settings.closeToTray.hint")}
        reason={outside}
        checked={closeToTray}
        disabled={outside !== null}
        onChange={(on) => void app.setCloseToTray(on)}
        testId="close-to-tray"
      />
      <SwitchRow
        label={t("settings.launch.label")}
        hint={status === null ? null : status.enabled ? t("settings.launch.on") : t("settings.launch.off")}
        reason={launchReason}
        checked={status?.enabled ?? false}
        disabled={launchReason !== null || launch.busy}
        onChange={(on) => void app.launch.setEnabled(on)}
        testId="launch-at-login"
      />
      <SwitchRow
        label={t("settings.startMinimized.label")}
        hint={t("settings.startMinimized.hint")}
        reason={minimizedReason}
        checked={status?.startMinimized ?? false}
        disabled={minimizedReason !== null || launch.busy}
        onChange={(on) => void app.launch.setStartMinimized(on)}
        testId="start-minimized"
      />
      {launch.error !== null && <InlineNotice tone="error">{problemText(t, "settings.failed", "launch", launch.error)}</InlineNotice>}
      <ConnectionRow app={app} t={t} />
    </Card>
  );
}

// How the page reaches the service: directly, or through the service's relay.
function ConnectionRow(props: { app: QueltApp; t: Translate }) {
  const { app, t } = props;
  const [method, setMethod] = useState<ConnectionMethod>(app.device.connectionMethod());
  const [busy, setBusy] = useState(false);
  const [failed, setFailed] = useState(false);
  const outside = desktopOnly(app, t);
  const choose = (wanted: ConnectionMethod) => {
    setBusy(true);
    setFailed(false);
    void app.device.setConnectionMethod(wanted).then((taken) => {
      setBusy(false);
      setFailed(!taken);
      setMethod(app.device.connectionMethod());
    });
  };
  return (
    <>
      <SettingRow label={t("settings.connection.label")} hint={t("settings.connection.hint")} reason={outside} labelId="connection-label">
        <select
          class="select"
          aria-labelledby="connection-label"
          data-testid="connection-method"
          value={method}
          disabled={outside !== null || busy}
          onChange={(event) => choose((event.currentTarget as HTMLSelectElement).value === "cdn_relay" ? "cdn_relay" : "direct")}
        >
          <option value="direct">{t("settings.connection.direct")}</option>
          <option value="cdn_relay">{t("settings.connection.relay")}</option>
        </select>
      </SettingRow>
      {failed && (
        <InlineNotice tone="error" testId="connection-failed">
          {t("settings.connection.failed")}
        </InlineNotice>
      )}
    </>
  );
}

function AppearanceSection(props: { app: QueltApp; t: Translate }) {
  const { app, t } = props;
  const zoom = useObservable(app.zoomLevel);
  const language = useObservable(app.language);
  const theme = useObservable(app.theme);
  const outside = desktopOnly(app, t);
  return (
    <Card title={t("settings.section.appearance")}>
      <SettingRow label={t("settings.zoom.label")} hint={t("settings.zoom.hint")} reason={outside} labelId="zoom-label">
        <div class="zoom-control" role="group" aria-labelledby="zoom-label">
          <Button label={t("settings.zoom.smaller")} disabled={outside !== null || zoom <= ZOOM_MIN} onClick={() => void app.zoomAction("out")} testId="zoom-out">
            −
          </Button>
          <output class="zoom-value" aria-live="polite" data-testid="zoom-value">
            {Math.round(zoom * 100)} %
          </output>
          <Button label={t("settings.zoom.larger")} disabled={outside !== null || zoom >= ZOOM_MAX} onClick={() => void app.zoomAction("in")} testId="zoom-in">
            +
          </Button>
          <Button kind="quiet" disabled={outside !== null || zoom === 1} onClick={() => void app.zoomAction("reset")} testId="zoom-reset">
            {t("settings.zoom.reset")}
          </Button>
        </div>
      </SettingRow>
      <SettingRow label={t("settings.language.label")} labelId="language-label">
        <select
          class="select"
          aria-labelledby="language-label"
          value={language}
          data-testid="language"
          onChange={(event) => {
            const value = (event.currentTarget as HTMLSelectElement).value;
            if (isLanguage(value)) {
              void app.setLanguage(value);
            }
          }}
        >
          {LANGUAGES.map((entry) => (
            <option key={entry.code} value={entry.code} lang={entry.code}>
              {entry.name}
            </option>
          ))}
        </select>
      </SettingRow>
      <SettingRow label={t("settings.theme.label")} labelId="theme-label">
        <select
          class="select"
          aria-labelledby="theme-label"
          value={theme}
          data-testid="theme"
          onChange={(event) => app.setTheme((event.currentTarget as HTMLSelectElement).value as Theme)}
        >
          <option value="system">{t("settings.theme.system")}</option>
          <option value="light">{t("settings.theme.light")}</option>
          <option value="dark">{t("settings.theme.dark")}</option>
        </select>
      </SettingRow>
    </Card>
  );
}

function minutesText(minutes: number): string {
  return `${String(Math.floor(minutes / 60)).padStart(2, "0")}:${String(minutes % 60).padStart(2, "0")}`;
}

function parseMinutes(text: string): number | null {
  const match = /^(\d{1,2}):(\d{2})/.exec(text);
  if (match === null) {
    return null;
  }
  const hours = Number(match[1]);
  const minutes = Number(match[2]);
  return hours < 24 && minutes < 60 ? hours * 60 + minutes : null;
}

function NotificationsSection(props: { app: QueltApp; t: Translate }) {
  const { app, t } = props;
  const prefs = useObservable(app.notifyPrefs);
  const result = useObservable(app.testResult);
  const change = (patch: Partial<NotificationPrefs>) => app.setNotifyPrefs({ ...prefs, ...patch });
  const kinds: Array<[keyof NotificationPrefs & ("message" | "reply" | "reaction"), MessageKey]> = [
    ["message", "settings.notify.message"],
    ["reply", "settings.notify.reply"],
    ["reaction", "settings.notify.reaction"],
  ];
  return (
    <Card title={t("settings.section.notifications")}>
      <SwitchRow label={t("settings.notify.enabled")} checked={prefs.enabled} onChange={(on) => change({ enabled: on })} testId="notify-enabled" />
      <fieldset class="row fieldset" disabled={!prefs.enabled}>
        <legend class="row-label">{t("settings.notify.kinds")}</legend>
        <div class="checks">
          {kinds.map(([kind, label]) => (
            <label key={kind} class="check">
              <input type="checkbox" checked={prefs[kind]} onChange={(event) => change({ [kind]: (event.currentTarget as HTMLInputElement).checked })} />
              <span>{t(label)}</span>
            </label>
          ))}
        </div>
      </fieldset>
      <SwitchRow label={t("settings.notify.sound")} checked={prefs.sound} onChange={(on) => change({ sound: on })} />
      <SwitchRow
        label={t("settings.notify.quiet")}
        hint={t("settings.notify.quietHint")}
        checked={prefs.quietEnabled}
        onChange={(on) => change({ quietEnabled: on })}
      />
      {prefs.quietEnabled && (
        <div class="row quiet-times">
          <label class="time">
            <span>{t("settings.notify.quietFrom")}</span>
            <input
              type="time"
              value={minutesText(prefs.quietStart)}
              onChange={(event) => {
                const minutes = parseMinutes((event.currentTarget as HTMLInputElement).value);
                if (minutes !== null) change({ quietStart: minutes });
              }}
            />
          </label>
          <label class="time">
            <span>{t("settings.notify.quietTo")}</span>
            <input
              type="time"
              value={minutesText(prefs.quietEnd)}
              onChange={(event) => {
                const minutes = parseMinutes((event.currentTarget as HTMLInputElement).value);
                if (minutes !== null) change({ quietEnd: minutes });
              }}
            />
          </label>
        </div>
      )}
      <SettingRow label={t("settings.notify.system")} hint={t("settings.notify.systemHint")} reason={desktopOnly(app, t)} labelId="system-notify-label">
        <Button
          disabled={!app.insideShell}
          testId="system-notification-settings"
          onClick={() =>
            void shellOpen(app.native, NOTIFICATION_SETTINGS_URL).catch((error: unknown) =>
              app.toast("error", notificationSettingsProblem(t, error)),
            )
          }
        >
          {t("settings.notify.systemOpen")}
        </Button>
      </SettingRow>
      <div class="row row-actions">
        <Button kind="primary" onClick={() => void app.sendTestNotification()} testId="test-notification">
          {t("settings.notify.test")}
        </Button>
        {result !== null && (
          <InlineNotice tone={result.tone} testId="test-result">
            {result.text}
          </InlineNotice>
        )}
      </div>
    </Card>
  );
}

function MailSection(props: { app: QueltApp; t: Translate }) {
  const { app, t } = props;
  const view = useObservable(app.defaultMail.view);
  const outside = desktopOnly(app, t);
  const reason = outside ?? (view.unavailable !== null ? t("settings.unavailable") : !view.status.supported ? t("settings.unavailable") : null);
  const notice = view.notice === null ? null : view.notice === "applied" ? t("settings.mail.applied") : view.notice === "confirm-set" ? t("settings.mail.confirmSet") : t("settings.mail.confirmClear");
  return (
    <Card title={t("settings.section.mail")}>
      <SettingRow
        label={t("settings.mail.label")}
        hint={reason === null ? (view.status.isDefault ? t("settings.mail.isDefault") : t("settings.mail.notDefault")) : null}
        reason={reason}
        labelId="default-mail-label"
      >
        {view.status.isDefault ? (
          <Button disabled={reason !== null || view.busy} onClick={() => void app.defaultMail.giveUp()} testId="default-mail">
            {t("settings.mail.give")}
          </Button>
        ) : (
          <Button kind="primary" disabled={reason !== null || view.busy} onClick={() => void app.defaultMail.makeDefault()} testId="default-mail">
            {t("settings.mail.make")}
          </Button>
        )}
      </SettingRow>
      {notice !== null && <InlineNotice tone={view.notice === "applied" ? "success" : "info"}>{notice}</InlineNotice>}
      {view.error !== null && (
        <InlineNotice tone="error">
          {defaultMailProblem(t, view.error)}
        </InlineNotice>
      )}
    </Card>
  );
}

function LinksSection(props: { app: QueltApp; t: Translate }) {
  const { app, t } = props;
  const confirm = useObservable(app.linkConfirmation);
  return (
    <Card title={t("settings.section.links")}>
      <SwitchRow label={t("settings.links.confirm")} checked={confirm} onChange={(on) => app.setLinkConfirmation(on)} testId="link-confirm" />
    </Card>
  );
}

function AboutSection(props: { app: QueltApp; t: Translate }) {
  const { app, t } = props;
  const build = useObservable(app.version.own);
  const result = useObservable(app.updateResult);
  const [automatic, setAutomatic] = useState(() => app.updater.automatic);
  const missing = useObservable(app.updater.unavailable);
  const outside = desktopOnly(app, t);
  const updatesReason = outside ?? (missing ? t("settings.unavailable") : null);
  return (
    <>
      <Card title={t("settings.section.about")}>
        <div class="row">
          <div class="row-text">
            <div class="row-label" data-testid="version">
              {t("settings.about.version", { version: build?.version ?? "—" })}
            </div>
            <div class="row-hint mono">{t("settings.about.build", { id: build?.buildId ?? "—" })}</div>
          </div>
        </div>
        <SwitchRow
          label={t("settings.updates.auto")}
          reason={updatesReason}
          checked={automatic && updatesReason === null}
          disabled={updatesReason !== null}
          onChange={(on) => {
            app.updater.setAutomatic(on);
            setAutomatic(on);
          }}
        />
        <div class="row row-actions">
          <Button disabled={updatesReason !== null} onClick={() => void app.checkForUpdates()} testId="check-updates">
            {t("settings.updates.check")}
          </Button>
          {result !== null && <InlineNotice tone={result.tone}>{result.text}</InlineNotice>}
        </div>
      </Card>
      <Card title={t("settings.diagnostics.label")}>
        <div class="row">
          <div class="row-text">
            <div class="row-hint">{t("settings.diagnostics.hint")}</div>
          </div>
          <div class="row-control">
            <Button onClick={() => app.saveDiagnostics()} testId="save-diagnostics">
              {t("settings.diagnostics.save")}
            </Button>
          </div>
        </div>
      </Card>
    </>
  );
}

export function SettingsView(props: { app: QueltApp }) {
  const { app } = props;
  const t = useObservable(app.t);
  const route = useObservable(app.route);
  const section = route.section;
  const sections = {
    general: GeneralSection,
    appearance: AppearanceSection,
    notifications: NotificationsSection,
    mail: MailSection,
    links: LinksSection,
    about: AboutSection,
  } as const;
  const Section = sections[section];
  return (
    <div class="page settings" data-testid="settings" data-section={section}>
      <h1 class="page-title" tabIndex={-1} id="page-title">
        {t("settings.title")}
      </h1>
      <div class="settings-layout">
        <nav class="section-nav" aria-label={t("settings.title")}>
          <ul>
            {SETTINGS_SECTIONS.map((id) => (
              <li key={id}>
                <button
                  type="button"
                  class="section-link"
                  aria-current={id === section ? "page" : undefined}
                  data-testid={`section-${id}`}
                  onClick={() => app.navigate("settings", id)}
                >
                  {t(SECTION_TITLES[id])}
                </button>
              </li>
            ))}
          </ul>
        </nav>
        <div class="section-body">
          <Section app={app} t={t} />
        </div>
      </div>
    </div>
  );
}
