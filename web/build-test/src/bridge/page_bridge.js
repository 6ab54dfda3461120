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
    return head + ARGS_JSON + stringify(args === void 0 ? {} : args);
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
            resolve(parse(body));
          } else if (kind === REPLY_BYTES) {
            resolve(fromBase64(body));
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
