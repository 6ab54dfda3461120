// The signed-in placeholder: says plainly that mail itself is read in the service's client, and
// lists what the desktop delivered to the app (mail-link drafts, notification clicks, downloads).
import type { QueltApp, ReceivedDraft } from "../core/app.js";
import type { Translate } from "../core/i18n.js";
import { Button, Card } from "./controls.js";
import { BellIcon, DownloadIcon, InfoIcon, MailIcon } from "./icons.js";
import { useObservable } from "./use_observable.js";

function timeText(language: string, at: number): string {
  try {
    return new Intl.DateTimeFormat(language, { dateStyle: "medium", timeStyle: "short" }).format(at);
  } catch {
    return new Date(at).toLocaleString();
  }
}

function Recipients(props: { label: string; list: string[] }) {
  if (props.list.length === 0) {
    return null;
  }
  return (
    <div class="draft-field">
      <dt>{props.label}</dt>
      <dd>{props.list.join(", ")}</dd>
    </div>
  );
}

function DraftCard(props: { app: QueltApp; item: ReceivedDraft; t: Translate; language: string }) {
  const { item, t } = props;
  const { draft } = item;
  const subject = draft.subject === "" ? t("inbox.draft.noSubject") : draft.subject;
  const noRecipients = draft.to.length + draft.cc.length + draft.bcc.length === 0;
  return (
    <li class="item draft" data-testid="draft">
      <div class="item-head">
        <h3 class="item-title" data-testid="draft-subject">
          {subject}
        </h3>
        <span class="item-time">{t("inbox.received", { time: timeText(props.language, item.at) })}</span>
      </div>
      <dl class="draft-fields">
        {noRecipients ? (
          <div class="draft-field">
            <dt>{t("inbox.draft.to")}</dt>
            <dd>{t("inbox.draft.noRecipients")}</dd>
          </div>
        ) : (
          <>
            <Recipients label={t("inbox.draft.to")} list={draft.to} />
            <Recipients label={t("inbox.draft.cc")} list={draft.cc} />
            <Recipients label={t("inbox.draft.bcc")} list={draft.bcc} />
          </>
        )}
      </dl>
      {draft.body !== "" && (
        <p class="draft-body" aria-label={t("inbox.draft.body")}>
          {draft.body.length > 600 ? `${draft.body.slice(0, 600)}…` : draft.body}
        </p>
      )}
      <div class="item-actions">
        <Button kind="quiet" onClick={() => props.app.discardDraft(item.key)} label={`${t("inbox.draft.discard")}: ${subject}`}>
          {t("inbox.draft.discard")}
        </Button>
      </div>
    </li>
  );
}

export function InboxView(props: { app: QueltApp }) {
  const { app } = props;
  const t = useObservable(app.t);
  const language = useObservable(app.language);
  const drafts = useObservable(app.drafts);
  const opens = useObservable(app.opens);
  const downloads = useObservable(app.downloads.history);

  return (
    <div class="page" data-testid="inbox">
      <h1 class="page-title" tabIndex={-1} id="page-title">
        {t("inbox.title")}
      </h1>

      <div class="hero" role="note">
        <InfoIcon />
        <div>
          <h2 class="hero-title">{t("inbox.notice.title")}</h2>
          <p class="hero-body">{t("inbox.notice.body")}</p>
        </div>
      </div>

      <div class="inbox-grid">
        <Card title={drafts.length === 0 ? t("inbox.drafts.title") : `${t("inbox.drafts.title")} (${drafts.length})`}>
          {drafts.length === 0 ? (
            <p class="empty">
              <MailIcon />
              <span>{t("inbox.drafts.empty")}</span>
            </p>
          ) : (
            <ul class="items" data-testid="drafts">
              {drafts.map((item) => (
                <DraftCard key={item.key} app={app} item={item} t={t} language={language} />
              ))}
            </ul>
          )}
        </Card>

        <div class="inbox-side">
          <Card title={t("inbox.opens.title")}>
            {opens.length === 0 ? (
              <p class="empty">
                <BellIcon />
                <span>{t("inbox.opens.empty")}</span>
              </p>
            ) : (
              <>
                <ul class="items compact" data-testid="opens">
                  {opens.map((item) => (
                    <li key={item.key} class="item">
                      <div class="item-title">{t("inbox.opens.item", { id: item.emailId })}</div>
                      <div class="item-time">{timeText(language, item.at)}</div>
                    </li>
                  ))}
                </ul>
                <Button kind="quiet" onClick={() => app.clearOpens()}>
                  {t("inbox.clear")}
                </Button>
              </>
            )}
          </Card>

          <Card title={t("inbox.downloads.title")}>
            {downloads.length === 0 ? (
              <p class="empty">
                <DownloadIcon />
                <span>{t("inbox.downloads.empty")}</span>
              </p>
            ) : (
              <>
                <ul class="items compact" data-testid="downloads">
                  {downloads.map((entry) => {
                    const download = entry.download;
                    return (
                      <li key={entry.key} class="item">
                        <div class="item-title">
                          {download === null
                            ? t("downloads.failed")
                            : download.fileName === ""
                              ? t("downloads.complete")
                              : t("downloads.finished", { file_name: download.fileName })}
                        </div>
                        <div class="item-time">{timeText(language, entry.at)}</div>
                        {download !== null && (
                          <div class="item-actions">
                            {download.canOpen && (
                              <Button kind="quiet" onClick={() => void app.downloads.open(download)}>
                                {t("downloads.open")}
                              </Button>
                            )}
                            <Button kind="quiet" onClick={() => void app.downloads.reveal(download)}>
                              {t("downloads.reveal")}
                            </Button>
                          </div>
                        )}
                      </li>
                    );
                  })}
                </ul>
                <Button kind="quiet" onClick={() => app.downloads.clearHistory()}>
                  {t("inbox.clear")}
                </Button>
              </>
            )}
          </Card>
        </div>
      </div>
    </div>
  );
}
