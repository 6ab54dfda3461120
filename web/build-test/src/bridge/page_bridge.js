const BRIDGE_GLOBAL = "__QUELT_NATIVE__";
const SECOND_GLOBAL = "__QUELT__";
const REPLY_OK = "O";
const REPLY_ERROR = "E";
const REPLY_BYTES = "B";
const ARGS_JSON = "J";
const ARGS_BYTES = "B";
function installBridge(scope, post) {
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
  const getByteLength = Object.getOwnPropertyDescriptor(ArrayBuffer.prototype, "byteLength").get;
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
  const toISOString = Date.prototype.toISOString;
  const MAX_DEPTH = 512;
  function isDate(value) {
    try {
      apply(getTime, value, []);
      return true;
    } catch {
      return false;
    }
  }
  function detached(value, depth) {
    if (typeof value === "function" || typeof value === "symbol") return void 0;
    if (value === null || typeof value !== "object") return value;
    if (depth > MAX_DEPTH) throw new TypeError("arguments nested too deeply");
    if (isDate(value)) {
      const time = apply(getTime, value, []);
      return time === time && time !== Infinity && time !== -Infinity ? apply(toISOString, value, []) : null;
    }
    if (isArray(value)) {
      const source2 = value;
      const copy2 = [];
      setPrototypeOf(copy2, null);
      for (let at = 0; at < source2.length; at++) {
        copy2[at] = apply(hasOwn, source2, [at]) ? detached(source2[at], depth + 1) : void 0;
      }
      return copy2;
    }
    const source = value;
    const copy = create(null);
    const names = keysOf(source);
    for (let at = 0; at < names.length; at++) {
      copy[names[at]] = detached(source[names[at]], depth + 1);
    }
    return copy;
  }
  function settleable(value) {
    if (value === null || typeof value !== "object") return value;
    if (isArray(value) || isArrayBuffer(value)) {
      defineProperty(value, "then", { value: void 0 });
    } else {
      setPrototypeOf(value, null);
    }
    return value;
  }
  function isArrayBuffer(value) {
    try {
      apply(getByteLength, value, []);
      return true;
    } catch {
      return false;
    }
  }
  function toBase64(bytes) {
    let text = "";
    for (let at = 0; at < bytes.length; at += 32768) {
      const chunk = apply(subarray, bytes, [at, at + 32768]);
      text += apply(fromCharCode, null, chunk);
    }
    return encode64(text);
  }
  function fromBase64(text) {
    const binary = decode64(text);
    const bytes = new Bytes(binary.length);
    for (let at = 0; at < binary.length; at++) {
      bytes[at] = apply(charCodeAt, binary, [at]);
    }
    return bytes.buffer;
  }
  function message(command, args) {
    const head = stringify(toText(command)) + "\n";
    if (isArrayBuffer(args)) {
      return head + ARGS_BYTES + toBase64(new Bytes(args));
    }
    if (isView(args)) {
      const view = args;
      return head + ARGS_BYTES + toBase64(new Bytes(view.buffer, view.byteOffset, view.byteLength));
    }
    return head + ARGS_JSON + stringify(detached(args === void 0 ? {} : args, 0));
  }
  function invoke(command, args) {
    let text;
    try {
      text = message(command, args);
    } catch (error) {
      return new PromiseType((_resolve, reject) => reject(error));
    }
    return new PromiseType((resolve, reject) => {
      post(text, (envelope) => {
        const kind = apply(charAt, envelope, [0]);
        const body = apply(slice, envelope, [1]);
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
  function after(promise, onValue, onError) {
    return apply(then, promise, [onValue, onError]);
  }
  const listeners = create(null);
  let nextListener = 1;
  function record(event, callback) {
    const entry = create(null);
    defineProperty(entry, "event", { value: event, enumerable: true });
    defineProperty(entry, "callback", { value: callback, enumerable: true });
    return freeze(entry);
  }
  function unlisten(event, id) {
    delete listeners[id];
    return invoke("plugin:event|unlisten", { event, eventId: id });
  }
  function listen(event, callback) {
    const name = toText(event);
    const id = nextListener++;
    listeners[id] = record(name, callback);
    return after(
      invoke("plugin:event|listen", { event: name, target: { kind: "Any" }, handler: id }),
      () => () => unlisten(name, id),
      (error) => {
        delete listeners[id];
        throw error;
      }
    );
  }
  function emit(event, payload) {
    return invoke("plugin:event|emit", { event: toText(event), payload });
  }
  function emitTo(target, event, payload) {
    return invoke("plugin:event|emit_to", { target: toText(target), event: toText(event), payload });
  }
  function dispatch(event, payload) {
    for (const key in listeners) {
      const listener = listeners[key];
      if (listener === void 0 || listener.event !== event) {
        continue;
      }
      try {
        apply(listener.callback, void 0, [{ event, id: +key, payload }]);
      } catch (error) {
        try {
          apply(logError, consoleRef, [error]);
        } catch {
        }
      }
    }
  }
  function plain(members) {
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
    value: plain({ event: plain({ listen, emit, emitTo }), __dispatch: dispatch })
  });
}
export {
  BRIDGE_GLOBAL,
  SECOND_GLOBAL,
  installBridge
};
