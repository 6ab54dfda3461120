// The account page: what the sign-in gate decided, as one of the device screens (pairing,
// waiting, unlock, signed in), or why this build cannot sign in.
import { useEffect, useState } from "preact/hooks";

import type { QueltApp } from "../core/app.js";
import type { DeviceScreen } from "../core/device/session.js";
import type { PairingState } from "../core/device/pairing.js";
import type { SyncState } from "../core/device/sync_client.js";
import type { Translate } from "../core/i18n.js";
import { Button, Card } from "./controls.js";
import { useObservable } from "./use_observable.js";

// Re-renders every second while a countdown is shown.
function useNow(active: boolean): number {
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    if (!active) return undefined;
    const id = window.setInterval(() => setNow(Date.now()), 1000);
    return () => window.clearInterval(id);
  }, [active]);
  return now;
}

function duration(ms: number): string {
  const seconds = Math.max(0, Math.ceil(ms / 1000));
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")}`;
}

function Pairing(props: { app: QueltApp; t: Translate }) {
  const { app, t } = props;
  const pairing = app.device.pairing;
  const state: PairingState = useObservable(pairing!.state);
  const now = useNow(state.phase === "code");
  const [copied, setCopied] = useState(false);
  const again = () => void pairing!.start();
  let body;
  switch (state.phase) {
    case "starting":
      body = <p data-testid="pair-starting">{t("account.pair.starting")}</p>;
      break;
    case "completing":
    case "done":
      body = <p>{t("account.pair.completing")}</p>;
      break;
    case "code":
      body = (
        <>
          <p>{t("account.pair.body")}</p>
          <div class="pair-code" aria-label={t("account.pair.code")} data-testid="pair-code">
            {state.code}
          </div>
          <p class="row-hint" data-testid="pair-countdown">
            {t("account.pair.expires", { time: duration(state.expiresAt - now) })}
          </p>
          <Button kind="primary" onClick={() => void pairing!.copyCode().then(setCopied)}>
            {copied ? t("account.pair.copied") : t("account.pair.copy")}
          </Button>
        </>
      );
      break;
    case "rate_limited":
      body = (
        <>
          <p role="alert">{t("account.pair.rateLimited")}</p>
          <Button onClick={again}>{t("account.pair.retry")}</Button>
        </>
      );
      break;
    case "expired":
      body = (
        <>
          <p role="alert" data-testid="pair-expired">{t("account.pair.expired")}</p>
          <Button kind="primary" onClick={again}>{t("account.pair.newCode")}</Button>
        </>
      );
      break;
    case "error": {
      const message =
        state.kind === "locked_keys"
          ? t("account.pair.lockedKeys")
          : state.kind === "no_secure_storage"
            ? t("account.pair.noSecureStorage")
            : t("account.pair.error");
      body = (
        <>
          <p role="alert" data-testid="pair-error" data-kind={state.kind}>
            {message}
          </p>
          <p class="row-hint mono" data-testid="pair-reference">
            {t("account.pair.reference", { reference: state.reference })}
          </p>
          <Button onClick={() => void app.device.retryPairing()}>{t("account.pair.retry")}</Button>
        </>
      );
    }
  }
  return (
    <Card title={t("account.pair.title")}>
      <div class="account-body" data-testid="account-pairing" data-phase={state.phase}>
        {body}
      </div>
    </Card>
  );
}

function Waiting(props: { app: QueltApp; t: Translate; screen: Extract<DeviceScreen, { screen: "waiting" }> }) {
  const { app, t, screen } = props;
  const now = useNow(true);
  return (
    <Card title={t("account.waiting.title")}>
      <div class="account-body" data-testid="account-waiting">
        <p>{t("account.waiting.body")}</p>
        <p class="row-hint">{t("account.waiting.next", { time: duration(screen.retryAt - now) })}</p>
        <Button kind="primary" onClick={() => void app.device.tryNow()}>
          {t("account.waiting.tryNow")}
        </Button>
      </div>
    </Card>
  );
}

function Unlock(props: { app: QueltApp; t: Translate; screen: Extract<DeviceScreen, { screen: "unlock" }> }) {
  const { app, t, screen } = props;
  const [pin, setPin] = useState("");
  const [busy, setBusy] = useState(false);
  return (
    <Card title={t("account.unlock.title")}>
      <form
        class="account-body"
        data-testid="account-unlock"
        onSubmit={(event) => {
          event.preventDefault();
          setBusy(true);
          void app.device.unlock(pin).finally(() => {
            setBusy(false);
            setPin("");
          });
        }}
      >
        <p>{t("account.unlock.body")}</p>
        <label class="pin-field">
          <span>{t("account.unlock.pin")}</span>
          <input
            type="password"
            inputMode="numeric"
            autoComplete="off"
            value={pin}
            maxLength={12}
            onInput={(event) => setPin((event.currentTarget as HTMLInputElement).value)}
          />
        </label>
        {screen.failed && <p role="alert">{t("account.unlock.wrong")}</p>}
        <button type="submit" class="button button-primary" disabled={busy || pin.length < 4}>
          {t("account.unlock.submit")}
        </button>
      </form>
    </Card>
  );
}

function syncText(t: Translate, state: SyncState, now: number): string {
  switch (state.state) {
    case "waiting":
      return t("account.sync.waiting", { time: duration(state.retryAt - now) });
    case "stopped":
      return t("account.sync.stopped", { reason: state.reason });
    default:
      return t(`account.sync.${state.state}`);
  }
}

function SignedIn(props: { app: QueltApp; t: Translate; screen: Extract<DeviceScreen, { screen: "signed_in" }> }) {
  const { app, t, screen } = props;
  const sync = useObservable(app.device.sync.status);
  const frames = useObservable(app.device.sync.frames);
  const now = useNow(sync.state === "waiting");
  return (
    <Card title={t("account.signedIn.title")}>
      <dl class="account-facts" data-testid="account-signed-in">
        <dt>{t("account.signedIn.account")}</dt>
        <dd>{screen.email ?? screen.accountId}</dd>
        <dt>{t("account.signedIn.device")}</dt>
        <dd class="mono">{screen.deviceId}</dd>
        <dt>{t("account.signedIn.sync")}</dt>
        <dd data-testid="sync-state">{syncText(t, sync, now)}</dd>
        <dt>{t("account.signedIn.frames")}</dt>
        <dd>
          {frames.length === 0 ? (
            t("account.signedIn.noFrames")
          ) : (
            <ul class="frames mono">
              {frames.map((frame, i) => (
                <li key={i}>{frame}</li>
              ))}
            </ul>
          )}
        </dd>
      </dl>
      <Button onClick={() => void app.device.signOut()}>{t("account.signOut")}</Button>
    </Card>
  );
}

export function AccountView(props: { app: QueltApp }) {
  const { app } = props;
  const t = useObservable(app.t);
  const screen = useObservable(app.device.screen);
  let content;
  switch (screen.screen) {
    case "checking":
      content = <p data-testid="account-checking">{t("account.checking")}</p>;
      break;
    case "outside":
      content = <p>{t("account.outside")}</p>;
      break;
    case "unsupported":
      content = (
        <Card title={t("account.unsupported.title")}>
          <div class="account-body" data-testid="account-unsupported">
            <p>{t("account.unsupported.body")}</p>
            <p class="row-hint mono">{screen.detail}</p>
          </div>
        </Card>
      );
      break;
    case "pairing":
      content = <Pairing app={app} t={t} />;
      break;
    case "waiting":
      content = <Waiting app={app} t={t} screen={screen} />;
      break;
    case "unlock":
      content = <Unlock app={app} t={t} screen={screen} />;
      break;
    case "signed_in":
      content = <SignedIn app={app} t={t} screen={screen} />;
  }
  return (
    <section class="page" data-testid="account" data-screen={screen.screen} aria-labelledby="page-title">
      <h1 id="page-title" class="page-title" tabIndex={-1}>
        {t("account.title")}
      </h1>
      {content}
    </section>
  );
}
