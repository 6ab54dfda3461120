// Mailto links: the parser that turns one into a draft, and the hand-over from the shell to
// the mail view (buffered while the view has no handler yet).
//
// Decisions the link format leaves open:
// - Percent-escapes are decoded after the link is split (addresses at ",", header fields at
//   "&" and the first "="), so an encoded "&" or "," stays inside its value. The bytes are read
//   as UTF-8; an invalid sequence becomes U+FFFD; a "%" not followed by two hex digits stays as
//   written; "+" is a plus sign, not a blank.
// - Header names are compared without letter case; fields other than to, cc, bcc, subject and
//   body are ignored. The first subject counts; every body is kept, joined by line feeds.
// - Addresses are split at "," in every field, trimmed, and kept only when they look like
//   local@domain without blanks or brackets (at most 254 characters). Duplicates are ignored
//   without letter case, per field; each field keeps its first 100.
// - Limits count characters (code points). Longer subjects and bodies are cut, never refused;
//   only a link longer than 16,384 characters is refused as a whole.

import { readStored, writeStored, type KeyValueStore, type Native } from "./ports.js";

export interface MailtoDraft {
  to: string[];
  cc: string[];
  bcc: string[];
  subject: string;
  body: string;
}

export const MAILTO_MAX_LENGTH = 16384;
export const MAX_RECIPIENTS = 100;
export const MAX_SUBJECT = 998;
export const MAX_BODY = 100000;
export const MAILTO_BUFFER_SIZE = 8;
const MAX_ADDRESS = 254;

function codePointLength(text: string): number {
  let count = 0;
  for (const _ of text) {
    count++;
  }
  return count;
}

function cutCodePoints(text: string, limit: number): string {
  let count = 0;
  let end = 0;
  for (const char of text) {
    if (count === limit) {
      return text.slice(0, end);
    }
    count++;
    end += char.length;
  }
  return text;
}

const HEX = /^[0-9a-fA-F]{2}$/;
const utf8 = new TextEncoder();

export function percentDecode(text: string): string {
  if (!text.includes("%")) {
    return text;
  }
  const bytes: number[] = [];
  for (let i = 0; i < text.length; ) {
    const pair = text.slice(i + 1, i + 3);
    if (text[i] === "%" && HEX.test(pair)) {
      bytes.push(parseInt(pair, 16));
      i += 3;
      continue;
    }
    const codePoint = text.codePointAt(i) as number;
    const char = String.fromCodePoint(codePoint);
    for (const byte of utf8.encode(char)) {
      bytes.push(byte);
    }
    i += char.length;
  }
  return new TextDecoder("utf-8").decode(new Uint8Array(bytes));
}

const ADDRESS = /^[^\s@<>()\[\],;:"\\]+@[^\s@<>()\[\],;:"\\]+$/u;

function addRecipients(list: string[], seen: Set<string>, decoded: string): void {
  for (const part of decoded.split(",")) {
    const address = part.trim();
    if (list.length >= MAX_RECIPIENTS) {
      return;
    }
    if (address === "" || address.length > MAX_ADDRESS || !ADDRESS.test(address)) {
      continue;
    }
    const key = address.toLowerCase();
    if (!seen.has(key)) {
      seen.add(key);
      list.push(address);
    }
  }
}

const CONTROL = /[\u0000-\u001f\u007f-\u009f]/g;

// The draft a mailto link describes, or null when the text is not a mailto link.
export function parseMailto(text: unknown): MailtoDraft | null {
  if (typeof text !== "string" || text.slice(0, 7).toLowerCase() !== "mailto:") {
    return null;
  }
  if (codePointLength(text) > MAILTO_MAX_LENGTH) {
    return null;
  }
  const rest = text.slice(7);
  const question = rest.indexOf("?");
  const path = question === -1 ? rest : rest.slice(0, question);
  const query = question === -1 ? "" : rest.slice(question + 1);

  const fields = { to: [] as string[], cc: [] as string[], bcc: [] as string[] };
  const seen = { to: new Set<string>(), cc: new Set<string>(), bcc: new Set<string>() };
  let subject: string | null = null;
  const bodies: string[] = [];

  for (const address of path.split(",")) {
    addRecipients(fields.to, seen.to, percentDecode(address));
  }
  for (const pair of query.split("&")) {
    if (pair === "") {
      continue;
    }
    const equals = pair.indexOf("=");
    const name = percentDecode(equals === -1 ? pair : pair.slice(0, equals)).toLowerCase();
    const value = percentDecode(equals === -1 ? "" : pair.slice(equals + 1));
    if (name === "to" || name === "cc" || name === "bcc") {
      addRecipients(fields[name], seen[name], value);
    } else if (name === "subject" && subject === null) {
      subject = value;
    } else if (name === "body") {
      bodies.push(value);
    }
  }

  const body = bodies.join("\n").replace(/\r\n?/g, "\n");
  return {
    to: fields.to,
    cc: fields.cc,
    bcc: fields.bcc,
    subject: cutCodePoints((subject ?? "").replace(CONTROL, " "), MAX_SUBJECT),
    body: cutCodePoints(body, MAX_BODY),
  };
}

const BUFFER_KEY = "quelt.mailto.buffer";

function isDraft(value: unknown): value is MailtoDraft {
  if (typeof value !== "object" || value === null) {
    return false;
  }
  const draft = value as Record<string, unknown>;
  const texts = (list: unknown) => Array.isArray(list) && list.every((item) => typeof item === "string");
  return (
    texts(draft.to) && texts(draft.cc) && texts(draft.bcc) && typeof draft.subject === "string" && typeof draft.body === "string"
  );
}

export type MailtoHandler = (draft: MailtoDraft) => void;

// Takes the shell's pending mailto links and gives their drafts to the mail view's handler;
// without a handler they wait in the page's storage (the newest 8).
export class MailtoInbox {
  private handler: MailtoHandler | null = null;

  constructor(
    private readonly native: Native | null,
    private readonly store: KeyValueStore,
  ) {}

  get hasHandler(): boolean {
    return this.handler !== null;
  }

  // Registering flushes what the page buffered, then asks the shell for what it holds.
  async setHandler(handler: MailtoHandler | null): Promise<void> {
    this.handler = handler;
    if (handler === null) {
      return;
    }
    const buffered = this.readBuffer();
    writeStored(this.store, BUFFER_KEY, null);
    for (const draft of buffered) {
      handler(draft);
    }
    await this.take();
  }

  // "quelt://mailto-activated": the shell holds new links.
  activated(): Promise<void> {
    return this.take();
  }

  buffered(): MailtoDraft[] {
    return this.readBuffer();
  }

  async take(): Promise<void> {
    if (this.native === null) {
      return;
    }
    let reply: unknown;
    try {
      reply = await this.native.invoke("take_pending_mailto", {});
    } catch {
      return;
    }
    if (!Array.isArray(reply)) {
      return;
    }
    for (const text of reply) {
      const draft = parseMailto(text);
      if (draft !== null) {
        this.deliver(draft);
      }
    }
  }

  private deliver(draft: MailtoDraft): void {
    if (this.handler !== null) {
      this.handler(draft);
      return;
    }
    const buffer = this.readBuffer();
    buffer.push(draft);
    writeStored(this.store, BUFFER_KEY, JSON.stringify(buffer.slice(-MAILTO_BUFFER_SIZE)));
  }

  private readBuffer(): MailtoDraft[] {
    const text = readStored(this.store, BUFFER_KEY);
    if (text === null) {
      return [];
    }
    try {
      const value: unknown = JSON.parse(text);
      return Array.isArray(value) ? value.filter(isDraft).slice(-MAILTO_BUFFER_SIZE) : [];
    } catch {
      return [];
    }
  }
}
