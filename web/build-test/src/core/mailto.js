import { readStored, writeStored } from "./ports.js";
const MAILTO_MAX_LENGTH = 16384;
const MAX_RECIPIENTS = 100;
const MAX_SUBJECT = 998;
const MAX_BODY = 1e5;
const MAILTO_BUFFER_SIZE = 8;
const MAX_ADDRESS = 254;
function codePointLength(text) {
  let count = 0;
  for (const _ of text) {
    count++;
  }
  return count;
}
function cutCodePoints(text, limit) {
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
function percentDecode(text) {
  if (!text.includes("%")) {
    return text;
  }
  const bytes = [];
  for (let i = 0; i < text.length; ) {
    const pair = text.slice(i + 1, i + 3);
    if (text[i] === "%" && HEX.test(pair)) {
      bytes.push(parseInt(pair, 16));
      i += 3;
      continue;
    }
    const codePoint = text.codePointAt(i);
    const char = String.fromCodePoint(codePoint);
    for (const byte of utf8.encode(char)) {
      bytes.push(byte);
    }
    i += char.length;
  }
  return new TextDecoder("utf-8").decode(new Uint8Array(bytes));
}
const ADDRESS = /^[^\s@<>()\[\],;:"\\]+@[^\s@<>()\[\],;:"\\]+$/u;
function addRecipients(list, seen, decoded) {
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
function parseMailto(text) {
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
  const fields = { to: [], cc: [], bcc: [] };
  const seen = { to: /* @__PURE__ */ new Set(), cc: /* @__PURE__ */ new Set(), bcc: /* @__PURE__ */ new Set() };
  let subject = null;
  const bodies = [];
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
    body: cutCodePoints(body, MAX_BODY)
  };
}
const BUFFER_KEY = "quelt.mailto.buffer";
function isDraft(value) {
  if (typeof value !== "object" || value === null) {
    return false;
  }
  const draft = value;
  const texts = (list) => Array.isArray(list) && list.every((item) => typeof item === "string");
  return texts(draft.to) && texts(draft.cc) && texts(draft.bcc) && typeof draft.subject === "string" && typeof draft.body === "string";
}
class MailtoInbox {
  constructor(native, store) {
    this.native = native;
    this.store = store;
    this.handler = null;
  }
  get hasHandler() {
    return this.handler !== null;
  }
  // Registering flushes what the page buffered, then asks the shell for what it holds.
  async setHandler(handler) {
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
  activated() {
    return this.take();
  }
  buffered() {
    return this.readBuffer();
  }
  async take() {
    if (this.native === null) {
      return;
    }
    let reply;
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
  deliver(draft) {
    if (this.handler !== null) {
      this.handler(draft);
      return;
    }
    const buffer = this.readBuffer();
    buffer.push(draft);
    writeStored(this.store, BUFFER_KEY, JSON.stringify(buffer.slice(-MAILTO_BUFFER_SIZE)));
  }
  readBuffer() {
    const text = readStored(this.store, BUFFER_KEY);
    if (text === null) {
      return [];
    }
    try {
      const value = JSON.parse(text);
      return Array.isArray(value) ? value.filter(isDraft).slice(-MAILTO_BUFFER_SIZE) : [];
    } catch {
      return [];
    }
  }
}
export {
  MAILTO_BUFFER_SIZE,
  MAILTO_MAX_LENGTH,
  MAX_BODY,
  MAX_RECIPIENTS,
  MAX_SUBJECT,
  MailtoInbox,
  parseMailto,
  percentDecode
};
