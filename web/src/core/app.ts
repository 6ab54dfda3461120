// The application's logic in one place, without the DOM: the start-up sequence, the features
// wired together, and the state the views render. The view layer supplies the platform hooks
// and calls the methods below; `node --test` does the same with fakes.

import { BadgeDrain, sendStoredBadge } from "./badge.js";
import { cleanUpServiceWorkers, type CacheNames, type WorkerRegistrations } from "./caches.js";
import { sendStoredCloseToTray, setCloseToTray, storedCloseToTray } from "./close_to_tray.js";
import { DefaultMail, LaunchAtLogin } from "./desktop_settings.js";
import { memoryKeyHolder, type PageKeyHolder } from "./device/passphrase.js";
import { DeviceSession } from "./device/session.js";
import { MODEL_CACHE_NAME } from "./device/translation.js";
import type { SocketHandlers, SyncTransport } from "./device/sync_socket.js";
import { diagnosticsFileName, diagnosticsText, RecordingNative, reportId } from "./diagnostics.js";
import { Downloads } from "./downloads.js";
import { failureText } from "./failures.js";
import {
  chooseLanguage,
  sendTrayLabels,
  storeLanguage,
  translator,
  trayTooltip,
  type Language,
  type Translate,
} from "./i18n.js";
import { classifyActivatedLink, LinkOpener, type LinkOrigin, type OpenOutcome } from "./links.js";
import { Lockdown } from "./lockdown.js";
import { MailtoInbox, type MailtoDraft } from "./mailto.js";
import { NotificationOpenInbox } from "./notification_open.js";
import {
  NewMailNotifier,
  readPrefs,
  writePrefs,
  type IncomingMail,
  type NotificationPrefs,
  type NotifyOutcome,
  type PagePermission,
} from "./notifications.js";
import { handleDeepLinks, OAuthStates, startOAuthImport, type OAuthOutcome } from "./oauth.js";
import { Observable } from "./observable.js";
import { downloadProblem, problemText } from "./problem_texts.js";
import { readStored, writeStored, type Env, type Native } from "./ports.js";
import { checkSandbox, dismissSandboxNotice, type SandboxNotice } from "./sandbox_notice.js";
import { Updater, type CheckOutcome, type InstallProgress } from "./updates.js";
import { VersionWatch } from "./version_watch.js";
import { ZoomController, zoomKeyAction, type ZoomAction, type ZoomKey } from "./zoom.js";

export const SETTINGS_SECTIONS = ["general", "appearance", "notifications", "mail", "links", "about"] as const;
export type SettingsSection = (typeof SETTINGS_SECTIONS)[number];
export type Page = "inbox" | "settings" | "account";
export type Theme = "system" | "light" | "dark";

export interface Route {
  page: Page;
  section: SettingsSection;
}

export interface Toast {
  key: number;
  tone: "info" | "success" | "error";
  text: string;
}

export interface DialogRequest {
  key: number;
  title: string;
  body: string;
  detail: string;
  confirmLabel: string;
  cancelLabel: string;
  resolve: (confirmed: boolean) => void;
}

export interface ReceivedDraft {
  key: number;
  at: number;
  draft: MailtoDraft;
}

export interface OpenRequest {
  key: number;
  at: number;
  emailId: string;
}

export interface Notice {
  tone: "info" | "success" | "error";
  text: string;
}

export interface PlatformHooks {
  openWindow(url: string): void;
  pagePermission: PagePermission;
  playSound(): void;
  hasFocus(): boolean;
  minuteOfDay(): number;
  systemLanguages: readonly string[];
  workers: WorkerRegistrations | null;
  caches: CacheNames | null;
  firstReloadThisSession(): boolean;
  reload(): void;
  fetchVersion(): Promise<unknown>;
  raiseWindowEvent(name: string, detail: unknown): void;
  applyLanguage(language: Language): void;
  applyTheme(theme: Theme): void;
  sandboxedPackage: boolean;
  userAgent: string;
  saveFile(name: string, text: string): void;
  mac: boolean;
  channel(onMessage: (progress: InstallProgress) => void): unknown;
  // Where the page keeps its own non-extractable key; memory only when absent.
  pageKeys?: PageKeyHolder;
  // The page's own WebSocket, for sync addresses the native socket does not serve.
  pageSocket?: (url: string, handlers: SocketHandlers) => SyncTransport;
  // The page's own clipboard, when the shell's is refused.
  copyText?: (text: string) => Promise<void>;
}

const THEME_KEY = "quelt.theme";
const LINK_CONFIRM_KEY = "quelt.links.confirm";
const TOAST_MS = 8000;

export const EVENTS = {
  linkActivated: "quelt://link-activated",
  deepLink: "deep-link://new-url",
  mailto: "quelt://mailto-activated",
  notificationOpen: "quelt://notification-activated",
  downloadFinished: "quelt://download-finished",
  downloadFailed: "quelt://download-failed",
} as const;

export function isSettingsSection(value: unknown): value is SettingsSection {
  return SETTINGS_SECTIONS.some((section) => section === value);
}

export function readTheme(value: string | null): Theme {
  return value === "light" || value === "dark" ? value : "system";
}

export class QueltApp {
  readonly native: Native | null;
  readonly recording: RecordingNative | null;
  readonly insideShell: boolean;

  readonly route = new Observable<Route>({ page: "inbox", section: "general" });
  readonly language: Observable<Language>;
  readonly t: Observable<Translate>;
  readonly theme: Observable<Theme>;
  readonly zoomLevel = new Observable<number>(1);
  readonly closeToTray: Observable<boolean>;
  readonly linkConfirmation: Observable<boolean>;
  readonly notifyPrefs: Observable<NotificationPrefs>;
  readonly testResult = new Observable<Notice | null>(null);
  readonly updateResult = new Observable<Notice | null>(null);
  readonly toasts = new Observable<Toast[]>([]);
  readonly dialogs = new Observable<DialogRequest[]>([]);
  readonly drafts = new Observable<ReceivedDraft[]>([]);
  readonly opens = new Observable<OpenRequest[]>([]);
  readonly sandboxNotice = new Observable<SandboxNotice | null>(null);
  readonly ready = new Observable<boolean>(false);

  readonly badge: BadgeDrain;
  readonly zoom: ZoomController;
  readonly lockdown: Lockdown;
  readonly links: LinkOpener;
  readonly mailto: MailtoInbox;
  readonly notificationOpen: NotificationOpenInbox;
  readonly notifier: NewMailNotifier;
  readonly downloads: Downloads;
  readonly oauthStates: OAuthStates;
  readonly updater: Updater;
  readonly launch: LaunchAtLogin;
  readonly defaultMail: DefaultMail;
  readonly version: VersionWatch;
  readonly device: DeviceSession;

  private nextKey = 1;
  private dockSupported: boolean | null = null;

  constructor(
    private readonly env: Env,
    private readonly hooks: PlatformHooks,
    insideShell: boolean,
  ) {
    this.insideShell = insideShell;
    this.recording = env.native === null ? null : new RecordingNative(env.native, env.timers);
    const native = (this.native = insideShell ? this.recording : null);
    const store = env.store;

    const language = chooseLanguage(store, hooks.systemLanguages);
    this.language = new Observable(language);
    this.t = new Observable(translator(language));
    this.theme = new Observable(readTheme(readStored(store, THEME_KEY)));
    this.closeToTray = new Observable(storedCloseToTray(store));
    this.linkConfirmation = new Observable(readStored(store, LINK_CONFIRM_KEY) !== "false");
    this.notifyPrefs = new Observable(readPrefs(store));

    this.badge = new BadgeDrain(native, store, (count) => trayTooltip(this.language.get(), count));
    this.zoom = new ZoomController(native, (zoom, applied) => {
      this.zoomLevel.set(zoom);
      if (applied) {
        hooks.raiseWindowEvent("quelt:interface-zoom", zoom);
      }
    });
    this.lockdown = new Lockdown(native, env.log);
    this.links = new LinkOpener({
      native,
      timers: env.timers,
      openWindow: hooks.openWindow,
      lockdown: () => this.lockdown.on,
      confirmationWanted: () => this.linkConfirmation.get(),
      confirm: (url) => this.confirmLink(url),
    });
    this.mailto = new MailtoInbox(native, store);
    this.notificationOpen = new NotificationOpenInbox(native, store);
    this.notifier = new NewMailNotifier({
      native,
      store,
      timers: env.timers,
      page: hooks.pagePermission,
      lockdown: () => this.lockdown.on,
      soundsMuted: () => false,
      playSound: hooks.playSound,
      minuteOfDay: hooks.minuteOfDay,
      t: () => this.t.get(),
      log: env.log,
    });
    this.downloads = new Downloads({
      native,
      timers: env.timers,
      hasFocus: hooks.hasFocus,
      notify: (fileName) => void this.notifier.notifyDownload(fileName),
      onActionFailed: (action, text) =>
        this.toast("error", downloadProblem(this.t.get(), action, text)),
    });
    this.oauthStates = new OAuthStates(store, env.timers);
    this.updater = new Updater({
      native,
      store,
      timers: env.timers,
      sandboxedPackage: hooks.sandboxedPackage,
      channel: hooks.channel,
      log: env.log,
    });
    this.launch = new LaunchAtLogin(native, () => this.t.get()("launch.reason"));
    this.defaultMail = new DefaultMail(native);
    this.version = new VersionWatch(hooks.fetchVersion, env.timers);
    this.device = new DeviceSession({
      env,
      native,
      keys: hooks.pageKeys ?? memoryKeyHolder(),
      lockdown: () => this.lockdown.on,
      lowNetwork: () => false,
      pageSocket: hooks.pageSocket ?? null,
      copyFallback: hooks.copyText ?? (() => Promise.reject(new Error("no clipboard"))),
      clearNotifications: () => (native === null ? Promise.resolve() : native
              .invoke("clear_mail_notifications", {})
              .then(
                () => undefined,
                (error: unknown) => env.log("could not clear the notifications", failureText(error)),
              )),
    });
  }

  // The start-up sequence. Every native failure is ignored; outside the shell every native
  // step is skipped.
  async start(): Promise<void> {
    const native = this.native;
    this.hooks.applyLanguage(this.language.get());
    this.hooks.applyTheme(this.theme.get());

    if (native !== null) {
      // The module runs: ready again, the stored badge, the window's capture protection.
      await Promise.all([
        native.invoke("frontend_ready", {}).catch(() => undefined),
        sendStoredBadge(native, this.env.store),
        this.lockdown.sendCurrent(),
      ]);
      // Subscriptions and settings the shell needs from the page, side by side.
      await Promise.all([
        this.subscribe(native, EVENTS.linkActivated, (payload) => void this.linkActivated(payload)),
        this.subscribe(native, EVENTS.deepLink, (payload) => void this.deepLinks(payload)),
        this.subscribe(native, EVENTS.mailto, () => void this.mailto.activated()).then(() =>
          this.mailto.hasHandler ? this.mailto.take() : undefined,
        ),
        this.subscribe(native, EVENTS.notificationOpen, () => void this.notificationOpen.activated()).then(() =>
          this.notificationOpen.hasHandler ? this.notificationOpen.take() : undefined,
        ),
        this.subscribe(native, EVENTS.downloadFinished, (payload) => void this.downloads.finished(payload)),
        this.subscribe(native, EVENTS.downloadFailed, () => void this.downloads.failed()),
        this.zoom.load(),
        sendStoredCloseToTray(native, this.env.store),
        this.askDockSupport(),
      ]);
    }

    await cleanUpServiceWorkers({
      workers: this.hooks.workers,
      caches: this.hooks.caches,
      keep: new Set<string>([MODEL_CACHE_NAME]),
      firstReloadThisSession: this.hooks.firstReloadThisSession,
      reload: this.hooks.reload,
      log: this.env.log,
    });

    // The interface language is loaded.
    await sendTrayLabels(native, this.language.get());
    this.badge.resend();

    // The mail view takes over: it collects what the desktop hands to the app.
    this.ready.set(true);
    await Promise.all([
      this.mailto.setHandler((draft) => this.receiveDraft(draft)),
      this.notificationOpen.setHandler((emailId) => this.receiveOpen(emailId)),
      this.showSandboxNotice(),
      this.version.start(),
    ]);
    this.updater.start();
    // The sign-in gate decides what the account page shows.
    await this.device.start();
  }

  // Starts the program again (what a cancelled keyring prompt needs to be asked once more).
  async restartProgram(): Promise<void> {
    try {
      if (this.native === null) throw "only in the desktop app";
      await this.native.invoke("plugin:process|restart", {});
    } catch (error) {
      this.env.log("could not restart", failureText(error));
      this.toast("error", this.t.get()("account.pair.restartFailed"));
    }
  }

  // The network came back: a waiting sign-in tries at once.
  networkBack(): void {
    void this.device.tryNow();
  }

  // Ctrl/Cmd zoom keys; true when the page swallows the key.
  handleKey(key: ZoomKey): boolean {
    if (this.native === null) {
      return false;
    }
    const action = zoomKeyAction(key, this.hooks.mac);
    if (action === null) {
      return false;
    }
    void this.zoom.act(action);
    return true;
  }

  zoomAction(action: ZoomAction): Promise<void> {
    return this.zoom.act(action);
  }

  navigate(page: Page, section?: SettingsSection): void {
    const current = this.route.get();
    this.route.set({ page, section: section ?? current.section });
    // The program's side of the settings is read whenever the settings page comes up.
    if (page === "settings" && current.page !== "settings") {
      void this.refreshDesktopSettings();
    }
  }

  refreshDesktopSettings(): Promise<void> {
    return Promise.all([this.launch.refresh(), this.defaultMail.refresh()]).then(() => undefined);
  }

  // The window regained focus: the default mail app may have changed in the system settings.
  windowFocused(): void {
    if (this.route.get().page === "settings") {
      void this.defaultMail.refresh();
    }
  }

  async setLanguage(language: Language): Promise<void> {
    storeLanguage(this.env.store, language);
    this.language.set(language);
    this.t.set(translator(language));
    this.hooks.applyLanguage(language);
    await sendTrayLabels(this.native, language);
    this.badge.resend();
  }

  setTheme(theme: Theme): void {
    writeStored(this.env.store, THEME_KEY, theme);
    this.theme.set(theme);
    this.hooks.applyTheme(theme);
    this.native
      ?.invoke("plugin:window|set_theme", { label: "main", value: theme === "system" ? null : theme })
      .catch((error: unknown) => this.env.log("window theme not set", failureText(error)));
  }

  async setCloseToTray(enabled: boolean): Promise<boolean> {
    if (this.native === null) {
      return false;
    }
    this.closeToTray.set(enabled);
    try {
      await setCloseToTray(this.native, this.env.store, enabled);
      return true;
    } catch (error) {
      this.closeToTray.set(storedCloseToTray(this.env.store));
      this.toast("error", problemText(this.t.get(), "settings.closeToTray.failed", "tray", error));
      return false;
    }
  }

  setLinkConfirmation(on: boolean): void {
    writeStored(this.env.store, LINK_CONFIRM_KEY, on ? "true" : "false");
    this.linkConfirmation.set(on);
  }

  setNotifyPrefs(prefs: NotificationPrefs): void {
    writePrefs(this.env.store, prefs);
    this.notifyPrefs.set(readPrefs(this.env.store));
  }

  notifyMail(mail: IncomingMail): Promise<NotifyOutcome> {
    return this.notifier.notifyMail(mail);
  }

  async sendTestNotification(): Promise<NotifyOutcome> {
    const t = this.t.get();
    const outcome = await this.notifier.sendTest();
    const notices: Record<NotifyOutcome["result"], Notice> = {
      sent: { tone: "success", text: t("settings.notify.testSent") },
      suppressed: { tone: "info", text: t("settings.notify.testSent") },
      denied: { tone: "error", text: t("settings.notify.testDenied") },
      "no-service": { tone: "error", text: t("settings.notify.testNoService") },
      outside: { tone: "info", text: t("settings.notify.testOutside") },
      unavailable: { tone: "info", text: t("settings.notify.testUnavailable") },
      failed: { tone: "error", text: problemText(t, "settings.notify.testFailed", "notify", "text" in outcome ? outcome.text : "") },
    };
    this.testResult.set(notices[outcome.result]);
    return outcome;
  }

  async checkForUpdates(): Promise<CheckOutcome> {
    const t = this.t.get();
    const outcome = await this.updater.check();
    const notices: Record<CheckOutcome["result"], Notice | null> = {
      offered: null,
      none: { tone: "success", text: t("settings.updates.none") },
      unavailable: { tone: "info", text: t("settings.updates.unavailable") },
      failed: { tone: "error", text: problemText(t, "settings.updates.failed", "update", "text" in outcome ? outcome.text : "") },
    };
    this.updateResult.set(notices[outcome.result]);
    return outcome;
  }

  async installUpdate(): Promise<void> {
    try {
      await this.updater.install(() => undefined);
    } catch (error) {
      this.toast("error", problemText(this.t.get(), "updates.installFailed", "update", error));
    }
  }

  openLink(text: unknown, origin: LinkOrigin): Promise<OpenOutcome> {
    return this.links.open(text, origin).then((outcome) => {
      if (outcome === "lockdown") {
        this.toast("info", this.t.get()("links.lockdown"));
      }
      return outcome;
    });
  }

  // Starts an OAuth import with the provider's authorisation address.
  async startOAuth(authorizationUrl: string): Promise<void> {
    const native = this.native;
    try {
      await startOAuthImport(authorizationUrl, this.oauthStates, (url) =>
        native === null ? Promise.resolve(this.hooks.openWindow(url)) : native.invoke("open_external_url", { url }),
      );
    } catch (error) {
      this.toast("error", problemText(this.t.get(), "oauth.startFailed", "oauth", error));
    }
  }

  // The automatic-update switch as the About page shows it: off and unavailable outside the
  // shell and once a check found no updater.
  automaticUpdatesShown(): boolean | "unavailable" {
    return this.insideShell && !this.updater.unavailable.get() ? this.updater.automatic : "unavailable";
  }

  saveDiagnostics(): void {
    const now = this.env.timers.now();
    const id = reportId(this.env.random);
    const build = this.version.own.get();
    const launch = this.launch.view.get();
    const mail = this.defaultMail.view.get();
    const prefs = this.notifyPrefs.get();
    const text = diagnosticsText({
      generatedAt: now,
      reportId: id,
      version: build?.version ?? "unknown",
      buildId: build?.buildId ?? "unknown",
      userAgent: this.hooks.userAgent,
      insideShell: this.insideShell,
      language: this.language.get(),
      settings: {
        "close to tray": this.closeToTray.get(),
        "launch at login": launch.status === null ? "unsupported" : launch.status.enabled,
        "start minimized": launch.status === null ? "unsupported" : launch.status.startMinimized,
        "default mail app": mail.status.supported ? mail.status.isDefault : "unsupported",
        "interface zoom": this.zoomLevel.get(),
        theme: this.theme.get(),
        "ask before outside links": this.linkConfirmation.get(),
        notifications: prefs.enabled,
        "notification sound": prefs.sound,
        "quiet hours": prefs.quietEnabled ? `${prefs.quietStart}-${prefs.quietEnd}` : false,
        "automatic updates": this.automaticUpdatesShown(),
        "lockdown mode": this.lockdown.on,
      },
      failures: this.recording?.recentFailures() ?? [],
    });
    this.hooks.saveFile(diagnosticsFileName(now, id), text);
  }

  dismissSandboxNotice(): void {
    dismissSandboxNotice(this.env.store);
    this.sandboxNotice.set(null);
  }

  discardDraft(key: number): void {
    this.drafts.update((list) => list.filter((item) => item.key !== key));
  }

  clearOpens(): void {
    this.opens.set([]);
  }

  toast(tone: Toast["tone"], text: string): void {
    const key = this.nextKey++;
    this.toasts.update((list) => [...list, { key, tone, text }]);
    this.env.timers.setTimeout(() => this.dismissToast(key), TOAST_MS);
  }

  dismissToast(key: number): void {
    this.toasts.update((list) => list.filter((toast) => toast.key !== key));
  }

  // The in-page confirmation before an outside link opens; one dialog at a time.
  confirmLink(url: string): Promise<boolean> {
    const t = this.t.get();
    return new Promise((resolve) => {
      const key = this.nextKey++;
      const request: DialogRequest = {
        key,
        title: t("dialog.link.title"),
        body: t("dialog.link.body"),
        detail: url,
        confirmLabel: t("dialog.link.open"),
        cancelLabel: t("dialog.cancel"),
        resolve: (confirmed) => {
          this.dialogs.update((list) => list.filter((dialog) => dialog.key !== key));
          resolve(confirmed);
        },
      };
      this.dialogs.update((list) => [...list, request]);
    });
  }

  // The in-page confirmation before an action that cannot be undone.
  confirmAction(texts: { title: string; body: string; detail?: string; confirmLabel: string }): Promise<boolean> {
    const t = this.t.get();
    return new Promise((resolve) => {
      const key = this.nextKey++;
      const request: DialogRequest = {
        key,
        detail: "",
        ...texts,
        cancelLabel: t("dialog.cancel"),
        resolve: (confirmed) => {
          this.dialogs.update((list) => list.filter((dialog) => dialog.key !== key));
          resolve(confirmed);
        },
      };
      this.dialogs.update((list) => [...list, request]);
    });
  }

  private async linkActivated(payload: unknown): Promise<void> {
    const link = classifyActivatedLink(payload);
    if (link.kind === "settings") {
      this.navigate("settings", isSettingsSection(link.section) ? link.section : "general");
    } else if (link.kind === "outside") {
      await this.openLink(link.text, "activated");
    }
  }

  private deepLinks(payload: unknown): Promise<void> {
    return handleDeepLinks(payload, {
      states: this.oauthStates,
      // Completing an import talks to the service, which this build does not reach.
      complete: async (): Promise<OAuthOutcome> => ({ ok: false, reason: "service_unavailable" }),
      raise: (outcome) => this.hooks.raiseWindowEvent("quelt-oauth-callback", outcome),
    });
  }

  private receiveDraft(draft: MailtoDraft): void {
    const item = { key: this.nextKey++, at: this.env.timers.now(), draft };
    this.drafts.update((list) => [item, ...list]);
    this.route.set({ ...this.route.get(), page: "inbox" });
  }

  private receiveOpen(emailId: string): void {
    const item = { key: this.nextKey++, at: this.env.timers.now(), emailId };
    this.opens.update((list) => [item, ...list]);
    this.route.set({ ...this.route.get(), page: "inbox" });
  }

  private async showSandboxNotice(): Promise<void> {
    this.sandboxNotice.set(await checkSandbox(this.native, this.env.store));
  }

  private async askDockSupport(): Promise<void> {
    if (this.native === null || this.dockSupported !== null) {
      return;
    }
    try {
      this.dockSupported = (await this.native.invoke("hide_dock_on_close_supported", {})) === true;
    } catch {
      this.dockSupported = null;
    }
  }

  private async subscribe(native: Native, event: string, handler: (payload: unknown) => void): Promise<void> {
    try {
      await native.listen(event, handler);
    } catch (error) {
      this.env.log(`could not listen to ${event}`, failureText(error));
    }
  }
}
