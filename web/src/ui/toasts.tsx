// Short messages in the corner: general notices and the 10-second download messages with
// their actions. Announced politely to screen readers.
import type { QueltApp } from "../core/app.js";
import type { DownloadEntry } from "../core/downloads.js";
import { DownloadIcon, InfoIcon } from "./icons.js";
import { useObservable } from "./use_observable.js";

function DownloadToast(props: { app: QueltApp; entry: DownloadEntry }) {
  const { app, entry } = props;
  const t = useObservable(app.t);
  const download = entry.download;
  const title =
    download === null
      ? t("downloads.failed")
      : download.fileName === ""
        ? t("downloads.complete")
        : t("downloads.finished", { file_name: download.fileName });
  return (
    <div class={`toast ${download === null ? "toast-error" : "toast-success"}`} data-testid="download-toast">
      <DownloadIcon />
      <div class="toast-text">{title}</div>
      {download !== null && (
        <div class="toast-actions">
          {download.canOpen && (
            <button type="button" class="button button-quiet" onClick={() => void app.downloads.open(download)}>
              {t("downloads.open")}
            </button>
          )}
          <button type="button" class="button button-quiet" onClick={() => void app.downloads.reveal(download)}>
            {t("downloads.reveal")}
          </button>
        </div>
      )}
      <button type="button" class="toast-close" aria-label={t("common.close")} onClick={() => app.downloads.dismiss(entry.key)}>
        ×
      </button>
    </div>
  );
}

export function Toasts(props: { app: QueltApp }) {
  const { app } = props;
  const t = useObservable(app.t);
  const toasts = useObservable(app.toasts);
  const downloads = useObservable(app.downloads.showing);
  return (
    <div class="toasts" aria-live="polite" aria-relevant="additions">
      {toasts.map((toast) => (
        <div key={`t${toast.key}`} class={`toast toast-${toast.tone}`} role={toast.tone === "error" ? "alert" : undefined}>
          <InfoIcon />
          <div class="toast-text">{toast.text}</div>
          <button type="button" class="toast-close" aria-label={t("common.close")} onClick={() => app.dismissToast(toast.key)}>
            ×
          </button>
        </div>
      ))}
      {downloads.map((entry) => (
        <DownloadToast key={`d${entry.key}`} app={app} entry={entry} />
      ))}
    </div>
  );
}
