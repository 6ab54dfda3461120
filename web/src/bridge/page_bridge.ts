// The page's side of the shell's command channel, run by the shell in the main frame of its own
// pages before any page script. It defines the two bridge globals and keeps the native post
// function in a closure: no page script can reach it, so the only way to the native side is
// through `invoke`, and the native side learns the calling frame from the web engine, not from
// the page.
//
// Everything the bridge uses after install (JSON, Promise, Reflect, base64, Object) is taken
// here, before page scripts run, so a page that later replaces a global or plants a setter or a
// getter on a prototype neither sees a message nor changes how one is built: a message is one
// string made by concatenation, the arguments are copied into prototype-free data before they
// are encoded (so no planted toJSON is looked up), the bridge's own records have no prototype,
// and a reply settles the call as a value whose "then" is looked up on nothing but itself.

// Sends one message to the native side; `settle` receives the reply envelope, or is never
// called when the native side drops the call.
export type NativePost = (message: string, settle: (envelope: string) => void) => void;

export const BRIDGE_GLOBAL = "__QUELT_NATIVE__";
export const SECOND_GLOBAL = "__QUELT__";

// Reply envelopes: one letter, then the body.
const REPLY_OK = "O"; // JSON value
const REPLY_ERROR = "E"; // JSON value, the rejection
const REPLY_BYTES = "B"; // standard base64 of a binary body

// Message bodies after the command line.
const ARGS_JSON = "J";
const ARGS_BYTES = "B";

type Callback = (event: { event: string; id: number; payload: unknown }) => void;

interface Listener {
  readonly event: string;
  readonly callback: Callback;
}

export function installBridge(scope: object, post: NativePost): void {
  const apply = Reflect.apply;
  const create = Object.create;
  const defineProperty = Object.defineProperty;
  const freeze = Object.freeze;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const toText = String;
  const charAt = String.prototype.charAt;
  const slice = String.prototype.slice;
  const fromCharCode = String.fromCharCode;
  const charCodeAt = String.prototype.charCodeAt;
  const subarray = Uint8Array.prototype.subarray;
  const isView = ArrayBuffer.isView;
  const getByteLength = Object.getOwnPropertyDescriptor(ArrayBuffer.prototype, "byteLength")!.get!;
  const PromiseType = Promise;
  const then = Promise.prototype.then;
  const Bytes = Uint8Array;
  const encode64 = btoa;
  const decode64 = atob;
  const consoleRef = console;
  const logError = console.error;
  const setPrototypeOf = Object.setPrototypeOf;
  const keysOf = Object.keys;
  const isArray = Array.isArray;
  const hasOwn = Object.prototype.hasOwnProperty;
  const getTime = Date.prototype.getTime;
  // A raw JSON value (an integer wider than a double) is encoded as written; it has no prototype.
  const isRawJSON = (JSON as unknown as { isRawJSON?: (value: unknown) => boolean }).isRawJSON;
  const toISOString = Date.prototype.toISOString;
  const MAX_DEPTH = 512;

  function isDate(value: object): boolean {
    try {
      apply(getTime, value, []);
      return true;
    } catch {
      return false;
    }
  }

  // The JSON meaning of `value` as data without prototypes: encoding it then looks nothing up
  // on Object.prototype or Array.prototype (toJSON above all), so planted getters see nothing.
  function detached(value: unknown, depth: number): unknown {
    if (typeof value === "function" || typeof value === "symbol") return undefined;
    if (value === null || typeof value !== "object") return value;
    if (depth > MAX_DEPTH) throw new TypeError("arguments nested too deeply");
    if (isRawJSON !== undefined && isRawJSON(value)) return value;
    if (isDate(value)) {
      const time = apply(getTime, value, []) as number;
      return time === time && time !== Infinity && time !== -Infinity ? apply(toISOString, value, []) : null;
    }
    if (isArray(value)) {
      const source = value as unknown[];
      const copy: unknown[] = [];
      setPrototypeOf(copy, null);
      for (let at = 0; at < source.length; at++) {
        copy[at] = apply(hasOwn, source, [at]) ? detached(source[at], depth + 1) : undefined;
      }
      return copy;
    }
    const source = value as Record<string, unknown>;
    const copy: Record<string, unknown> = create(null);
    const names = keysOf(source);
    for (let at = 0; at < names.length; at++) {
      copy[names[at]] = detached(source[names[at]], depth + 1);
    }
    return copy;
  }

  // A reply the promise can settle with: a record loses its prototype, an array or a buffer
  // gets an own "then" that is nothing, so resolving looks "then" up on the value alone.
  function settleable(value: unknown): unknown {
    if (value === null || typeof value !== "object") return value;
    if (isArray(value) || isArrayBuffer(value)) {
      defineProperty(value, "then", { value: undefined });
    } else {
      setPrototypeOf(value, null);
    }
    return value;
  }

  function isArrayBuffer(value: unknown): value is ArrayBuffer {
    try {
      apply(getByteLength, value, []);
      return true;
    } catch {
      return false;
    }
  }

  function toBase64(bytes: Uint8Array): string {
    let text = "";
    for (let at = 0; at < bytes.length; at += 0x8000) {
      const chunk = apply(subarray, bytes, [at, at + 0x8000]) as Uint8Array;
      text += apply(fromCharCode, null, chunk as unknown as number[]) as string;
    }
    return encode64(text);
  }

  function fromBase64(text: string): ArrayBuffer {
    const binary = decode64(text);
    const bytes = new Bytes(binary.length);
    for (let at = 0; at < binary.length; at++) {
      bytes[at] = apply(charCodeAt, binary, [at]) as number;
    }
    return bytes.buffer;
  }

  function message(command: unknown, args: unknown): string {
    const head = stringify(toText(command)) + "\n";
    if (isArrayBuffer(args)) {
      return head + ARGS_BYTES + toBase64(new Bytes(args));
    }
    if (isView(args)) {
      const view = args as ArrayBufferView;
      return head + ARGS_BYTES + toBase64(new Bytes(view.buffer, view.byteOffset, view.byteLength));
    }
    // `undefined` for values JSON cannot hold: the native side answers "invalid command arguments".
    return head + ARGS_JSON + stringify(detached(args === undefined ? {} : args, 0));
  }

  function invoke(command: unknown, args?: unknown): Promise<unknown> {
    let text: string;
    try {
      text = message(command, args);
    } catch (error) {
      return new PromiseType((_resolve, reject) => reject(error));
    }
    return new PromiseType((resolve, reject) => {
      post(text, (envelope: string) => {
        const kind = apply(charAt, envelope, [0]) as string;
        const body = apply(slice, envelope, [1]) as string;
        try {
          if (kind === REPLY_OK) {
            resolve(settleable(parse(body)));
          } else if (kind === REPLY_BYTES) {
            resolve(settleable(fromBase64(body)));
          } else if (kind === REPLY_ERROR) {
            reject(parse(body));
          } else {
            reject("invalid reply");
          }
        } catch (error) {
          reject(error);
        }
      });
    });
  }

  function after<T, R>(promise: Promise<T>, onValue: (value: T) => R, onError?: (error: unknown) => R): Promise<R> {
    return apply(then, promise, [onValue, onError]) as Promise<R>;
  }

  // The listener table: handler id to its event and callback. No prototype, so nothing a page
  // adds to Object.prototype shows up here or sees an entry being made.
  const listeners: Record<number, Listener> = create(null);
  let nextListener = 1;

  function record(event: string, callback: Callback): Listener {
    const entry: Listener = create(null);
    defineProperty(entry, "event", { value: event, enumerable: true });
    defineProperty(entry, "callback", { value: callback, enumerable: true });
    return freeze(entry);
  }

  function unlisten(event: string, id: number): Promise<unknown> {
    delete listeners[id];
    return invoke("plugin:event|unlisten", { event, eventId: id });
  }

  function listen(event: unknown, callback: Callback): Promise<() => Promise<unknown>> {
    const name = toText(event);
    const id = nextListener++;
    listeners[id] = record(name, callback);
    return after(
      invoke("plugin:event|listen", { event: name, target: { kind: "Any" }, handler: id }),
      () => () => unlisten(name, id),
      (error) => {
        delete listeners[id];
        throw error;
      },
    );
  }

  function emit(event: unknown, payload?: unknown): Promise<unknown> {
    return invoke("plugin:event|emit", { event: toText(event), payload });
  }

  function emitTo(target: unknown, event: unknown, payload?: unknown): Promise<unknown> {
    return invoke("plugin:event|emit_to", { target: toText(target), event: toText(event), payload });
  }

  // Called by the shell (by script evaluation) with each event for this page.
  function dispatch(event: string, payload: unknown): void {
    for (const key in listeners) {
      const listener = listeners[key as unknown as number];
      if (listener === undefined || listener.event !== event) {
        continue;
      }
      try {
        apply(listener.callback, undefined, [{ event, id: +key, payload }]);
      } catch (error) {
        try {
          apply(logError, consoleRef, [error]);
        } catch {
          // nowhere left to report it
        }
      }
    }
  }

  function plain(members: Record<string, unknown>): object {
    const value = create(null);
    for (const name in members) {
      defineProperty(value, name, { value: members[name], enumerable: true });
    }
    return freeze(value);
  }

  const fixed = { writable: false, configurable: false, enumerable: false };
  defineProperty(scope, BRIDGE_GLOBAL, { ...fixed, value: plain({ invoke }) });
  defineProperty(scope, SECOND_GLOBAL, {
    ...fixed,
    value: plain({ event: plain({ listen, emit, emitTo }), __dispatch: dispatch }),
  });
}
