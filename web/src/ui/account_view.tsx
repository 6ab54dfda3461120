// The account page: what the sign-in gate decided, as one of the device screens (pairing,
// waiting, unlock, signed in), or why this build cannot sign in.
import { useEffect, useState } from "preact/hooks";

import type { QueltApp } from "../core/app.js";
import type { DeviceScreen } from "../core/device/session.js";
import type { PairingState } from "../core/device/pairing.js";
import { pairingOffersRestart, pairingProblemText } from "../core/device/screen_texts.js";
import type { SyncState } from "../core/device/sync_client.js";
import type { Translate } from "../core/i18n.js";
import { bridgeProblem, problemText, syncStoppedText } from "../core/problem_texts.js";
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
      body = (
        <>
          <p role="alert" data-testid="pair-error" data-kind={state.kind}>
            {t(pairingProblemText(state.kind))}
          </p>
          <p class="row-hint mono" data-testid="pair-reference">
            {t("account.pair.reference", { reference: state.reference })}
          </p>
          <div class="account-actions">
            <Button testId="pair-retry" onClick={() => void app.device.retryPairing()}>
              {t("account.pair.retry")}
            </Button>
            {pairingOffersRestart(state.kind) && (
              <Button kind="primary" testId="pair-restart" onClick={() => void app.restartProgram()}>
                {t("account.pair.restart")}
              </Button>
            )}
          </div>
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
        <Button kind="primary" testId="try-now" onClick={() => void app.device.tryNow()}>
          {t("account.waiting.tryNow")}
        </Button>
      </div>
    </Card>
  );
}

// A PIN field: digits only, never filled in by the browser.
function PinInput(props: { label: string; value: string; onInput: (value: string) => void; testId: string }) {
  return (
    <label class="pin-field">
      <span>{props.label}</span>
      <input
        type="password"
        inputMode="numeric"
        autoComplete="off"
        value={props.value}
        maxLength={12}
        data-testid={props.testId}
        onInput={(event) => props.onInput((event.currentTarget as HTMLInputElement).value)}
      />
    </label>
  );
}

function Unlock(props: { app: QueltApp; t: Translate; screen: Extract<DeviceScreen, { screen: "unlock" }> }) {
  const { app, t, screen } = props;
  const [pin, setPin] = useState("");
  const [busy, setBusy] = useState(false);
  if (screen.stuck) {
    return (
      <Card title={t("account.unlock.title")}>
        <div class="account-body" data-testid="account-unlock-stuck">
          <p role="alert">{t("account.unlock.stuck")}</p>
          <Button kind="primary" testId="unlock-forget" onClick={() => void app.device.forgetAndPair()}>
            {t("account.unlock.forget")}
          </Button>
        </div>
      </Card>
    );
  }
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
        <PinInput label={t("account.unlock.pin")} value={pin} onInput={setPin} testId="unlock-pin" />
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
      return syncStoppedText(t, state.reason);
    default:
      return t(`account.sync.${state.state}`);
  }
}

// The app lock: on with a new PIN given twice, off again with the PIN.
function AppLockControl(props: { app: QueltApp; t: Translate; deviceId: string }) {
  const { app, t } = props;
  const [on, setOn] = useState(app.device.appLockOn());
  const [pin, setPin] = useState("");
  const [repeat, setRepeat] = useState("");
  const [busy, setBusy] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);
  useEffect(() => setOn(app.device.appLockOn()), [props.deviceId]);
  // What was wrong with the PINs no longer holds once either is typed again.
  const retype = (set: (value: string) => void) => (value: string) => {
    set(value);
    setProblem(null);
  };
  const finish = (message: string | null, nowOn: boolean) => {
    setBusy(false);
    setPin("");
    setRepeat("");
    setProblem(message);
    setOn(nowOn);
  };
  const submit = (event: Event) => {
    event.preventDefault();
    if (on) {
      setBusy(true);
      void app.device.disableAppLock(pin).then((result) =>
        finish(result === "done" ? null : t(result === "wrong_pin" ? "account.unlock.wrong" : "account.appLock.failed"), result !== "done"),
      );
      return;
    }
    if (!/^[0-9]{4,12}$/.test(pin)) {
      setProblem(t("account.appLock.pinRule"));
      return;
    }
    if (pin !== repeat) {
      setProblem(t("account.appLock.mismatch"));
      return;
    }
    setBusy(true);
    void app.device.enableAppLock(pin).then((locked) => finish(locked ? null : t("account.appLock.failed"), locked));
  };
  return (
    <form class="account-body" data-testid="app-lock" data-on={on ? "true" : "false"} onSubmit={submit}>
      <h3 class="row-label">{t("account.appLock.title")}</h3>
      <p class="row-hint">{t(on ? "account.appLock.onHint" : "account.appLock.offHint")}</p>
      <PinInput label={t(on ? "account.unlock.pin" : "account.appLock.newPin")} value={pin} onInput={retype(setPin)} testId="app-lock-pin" />
      {!on && <PinInput label={t("account.appLock.repeat")} value={repeat} onInput={retype(setRepeat)} testId="app-lock-repeat" />}
      {problem !== null && <p role="alert">{problem}</p>}
      <button type="submit" class="button button-secondary" data-testid={on ? "app-lock-off" : "app-lock-on"} disabled={busy || pin.length < 4}>
        {t(on ? "account.appLock.switchOff" : "account.appLock.switchOn")}
      </button>
    </form>
  );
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
          {/* As tall as the most messages kept, one line each: new ones never move the controls below. */}
          <ul class="frames" data-testid="frames">
            {frames.length === 0 ? (
              <li class="frames-empty">{t("account.signedIn.noFrames")}</li>
            ) : (
              frames.map((frame, i) => (
                <li key={i} title={frame}>
                  {frame}
                </li>
              ))
            )}
          </ul>
        </dd>
      </dl>
      <div class="account-actions">
        <Button testId="sign-out" onClick={() => void app.device.signOut()}>
          {t("account.signOut")}
        </Button>
        <Button kind="danger" testId="remove-account" onClick={() => void removeAccount(app, t, screen.accountId, screen.email ?? screen.accountId)}>
          {t("account.remove")}
        </Button>
        <Button kind="danger" testId="erase-pairing" onClick={() => void erasePairing(app, t)}>
          {t("account.erase")}
        </Button>
      </div>
      <AppLockControl app={app} t={t} deviceId={screen.deviceId} />
      <div class="account-body">
        <h3 class="row-label">{t("account.bridge.title")}</h3>
        <p class="row-hint">{t("account.bridge.hint")}</p>
        <Button
          testId="provision-bridge"
          onClick={() =>
            void app.device
              .provisionMailBridge()
              .catch((error: unknown) => app.toast("error", bridgeProblem(t, error)))
          }
        >
          {t("account.bridge.open")}
        </Button>
      </div>
    </Card>
  );
}

async function removeAccount(app: QueltApp, t: Translate, accountId: string, name: string): Promise<void> {
  const confirmed = await app.confirmAction({
    title: t("account.remove.title"),
    body: t("account.remove.body"),
    detail: name,
    confirmLabel: t("account.remove.confirm"),
  });
  if (confirmed) await app.device.removeAccount(accountId);
}

async function erasePairing(app: QueltApp, t: Translate): Promise<void> {
  const confirmed = await app.confirmAction({
    title: t("account.erase.title"),
    body: t("account.erase.body"),
    confirmLabel: t("account.erase.confirm"),
  });
  if (!confirmed) return;
  try {
    await app.device.erase();
  } catch (error) {
    app.toast("error", problemText(t, "account.erase.failed", "erase", error));
  }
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
