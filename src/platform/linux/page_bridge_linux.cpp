#include "platform/linux/page_bridge_linux.hpp"

#include <glib.h>

#include <cstring>

#include "platform/linux/gobject_ptr_linux.hpp"
#include "util/json_write.hpp"
#include "util/wipe.hpp"

namespace quelt::platform::linux_adapter {
namespace {

// The page's side of the bridge. `__KEY__` is replaced by the per-launch invoke key.
constexpr std::string_view kBridgeScript = R"JS((function () {
  "use strict";
  if (window.top !== window) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.quelt;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const key = "__KEY__";

  function toBase64(bytes) {
    let text = "";
    for (let i = 0; i < bytes.length; i += 0x8000) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(text);
  }
  function fromBase64(text) {
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes.buffer;
  }
  function decode(reply) {
    const envelope = JSON.parse(reply);
    if (!envelope.ok) throw envelope.body;
    return envelope.raw !== undefined ? fromBase64(envelope.raw) : envelope.body;
  }

  function invoke(cmd, args) {
    const message = { key: key, cmd: String(cmd) };
    if (args instanceof ArrayBuffer) {
      message.bytes = toBase64(new Uint8Array(args));
    } else if (ArrayBuffer.isView(args)) {
      message.bytes = toBase64(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
    } else {
      message.json = JSON.stringify(args === undefined ? {} : args);
    }
    return post(message).then(decode);
  }

  const listeners = new Map();
  let nextListener = 1;
  function listen(event, callback) {
    const id = nextListener++;
    listeners.set(id, { event: String(event), callback: callback });
    return invoke("plugin:event|listen", { event: String(event), target: { kind: "Any" }, handler: id })
      .then(function () { return function () { return unlisten(event, id); }; },
            function (error) { listeners.delete(id); throw error; });
  }
  function unlisten(event, id) {
    listeners.delete(id);
    return invoke("plugin:event|unlisten", { event: String(event), eventId: id });
  }
  function emit(event, payload) {
    return invoke("plugin:event|emit", { event: String(event), payload: payload });
  }
  function emitTo(target, event, payload) {
    return invoke("plugin:event|emit_to", { target: String(target), event: String(event), payload: payload });
  }
  function dispatch(event, payload) {
    listeners.forEach(function (listener, id) {
      if (listener.event !== event) return;
      try {
        listener.callback({ event: event, id: id, payload: payload });
      } catch (error) {
        console.error(error);
      }
    });
  }

  const freeze = Object.freeze;
  Object.defineProperty(window, "__QUELT_NATIVE__", {
    value: freeze({ invoke: invoke }), writable: false, configurable: false, enumerable: false
  });
  Object.defineProperty(window, "__QUELT__", {
    value: freeze({ event: freeze({ listen: listen, emit: emit, emitTo: emitTo }), __dispatch: dispatch }),
    writable: false, configurable: false, enumerable: false
  });
})();)JS";

}  // namespace

std::string bridge_script(std::string_view invoke_key) {
  std::string script(kBridgeScript);
  const auto at = script.find("__KEY__");
  script.replace(at, 7, invoke_key);
  return script;
}

std::string event_dispatch_script(std::string_view event_json, std::string_view payload_json) {
  std::string script = "window.__QUELT__&&window.__QUELT__.__dispatch(";
  script.append(event_json);
  script.push_back(',');
  script.append(payload_json.empty() ? std::string_view("null") : payload_json);
  script.append(");");
  return script;
}

std::string reply_envelope(bool ok, std::string_view body, bool raw) {
  std::string envelope = ok ? R"({"ok":true,)" : R"({"ok":false,)";
  if (raw) {
    GCharPtr encoded(g_base64_encode(reinterpret_cast<const guchar*>(body.data()), body.size()));
    envelope += R"("raw":)";
    json::append_string(envelope, encoded.get());
    wipe(encoded.get(), std::strlen(encoded.get()));
  } else {
    envelope += R"("body":)";
    envelope.append(body.empty() ? std::string_view("null") : body);
  }
  envelope.push_back('}');
  return envelope;
}

}  // namespace quelt::platform::linux_adapter
