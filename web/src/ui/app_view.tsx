// The application frame: the side navigation, banners, the current page, messages and dialogs.
import { useEffect } from "preact/hooks";

import type { QueltApp } from "../core/app.js";
import { accountBanner } from "../core/device/screen_texts.js";
import { AccountView } from "./account_view.js";
import { Button } from "./controls.js";
import { Dialog } from "./dialog.js";
import { InboxIcon, Logo, MailIcon, SettingsIcon } from "./icons.js";
import { InboxView } from "./inbox_view.js";
import { SettingsView } from "./settings_view.js";
import { Toasts } from "./toasts.js";
import { useObservable } from "./use_observable.js";

function Banners(props: { app: QueltApp }) {
  const { app } = props;
  const t = useObservable(app.t);
  const sandbox = useObservable(app.sandboxNotice);
  const newer = useObservable(app.version.newerAvailable);
  const offer = useObservable(app.updater.offer);
  const installing = useObservable(app.updater.installing);
  const device = useObservable(app.device.screen);
  const route = useObservable(app.route);
  const banner = accountBanner(device);
  return (
    <>
      {sandbox !== null && (
        <div class="banner banner-warning" role="status" data-testid="sandbox-notice">
          <div>
            <strong>{t("sandbox.title")}</strong> {t("sandbox.body")}
            {sandbox.detail !== null && <span class="mono"> ({sandbox.detail})</span>}
          </div>
          <Button kind="quiet" onClick={() => app.dismissSandboxNotice()}>
            {t("sandbox.dismiss")}
          </Button>
        </div>
      )}
      {offer !== null && (
        <div class="banner" role="status">
          <div>{installing ? t("updates.installing") : t("updates.found", { version: offer.version })}</div>
          <div class="banner-actions">
            <Button kind="primary" disabled={installing} onClick={() => void app.installUpdate()}>
              {t("updates.install")}
            </Button>
            <Button kind="quiet" disabled={installing} onClick={() => app.updater.dismiss()}>
              {t("updates.later")}
            </Button>
          </div>
        </div>
      )}
      {route.page === "inbox" && banner !== null && (
        <div class="banner" role="status" data-testid="account-banner" data-screen={device.screen}>
          <div>{t(banner.text)}</div>
          <Button kind="quiet" testId="account-banner-action" onClick={() => app.navigate("account")}>
            {t(banner.action)}
          </Button>
        </div>
      )}
      {newer && !app.insideShell && (
        <div class="banner" role="status">
          <div>{t("version.reload")}</div>
          <Button kind="primary" onClick={() => window.location.reload()}>
            {t("version.reloadAction")}
          </Button>
        </div>
      )}
    </>
  );
}

export function AppView(props: { app: QueltApp }) {
  const { app } = props;
  const t = useObservable(app.t);
  const route = useObservable(app.route);
  const dialogs = useObservable(app.dialogs);
  const build = useObservable(app.version.own);

  // A new page moves the keyboard focus to its heading, so keyboard users start at the top.
  useEffect(() => {
    document.getElementById("page-title")?.focus({ preventScroll: false });
  }, [route.page, route.section]);

  const navItem = (page: "inbox" | "settings" | "account", label: string, icon: preact.ComponentChild) => (
    <li>
      <button
        type="button"
        class="nav-item"
        aria-current={route.page === page ? "page" : undefined}
        data-testid={`nav-${page}`}
        onClick={() => app.navigate(page)}
      >
        {icon}
        <span>{label}</span>
      </button>
    </li>
  );

  return (
    <div class="shell" data-testid="app" data-ready="true">
      <a class="skip-link" href="#main">
        {t("nav.skip")}
      </a>
      <aside class="sidebar">
        <div class="brand">
          <Logo size={30} />
          <span class="brand-name">{t("app.name")}</span>
        </div>
        <nav aria-label={t("nav.label")}>
          <ul class="nav">
            {navItem("inbox", t("nav.inbox"), <InboxIcon />)}
            {navItem("account", t("nav.account"), <MailIcon />)}
            {navItem("settings", t("nav.settings"), <SettingsIcon />)}
          </ul>
        </nav>
        {build !== null && <div class="sidebar-foot">{t("settings.about.version", { version: build.version })}</div>}
      </aside>
      <main id="main" class="main" aria-hidden={dialogs.length > 0 ? "true" : undefined}>
        <Banners app={app} />
        {route.page === "inbox" ? <InboxView app={app} /> : route.page === "account" ? <AccountView app={app} /> : <SettingsView app={app} />}
      </main>
      <Toasts app={app} />
      {dialogs.length > 0 && <Dialog request={dialogs[0]} />}
    </div>
  );
}
