// Scripted stand-ins for the page's surroundings: the shell's bridge, storage and timers.

// A bridge whose replies are scripted per command. A rule is a value (the reply), a function
// of the arguments (its return value is the reply; a throw is the rejection), or
// { reject: value }. Unscripted commands reply null. Every call is recorded in order.
export class FakeNative {
  constructor(rules = {}) {
    this.rules = { ...rules };
    this.calls = [];
    this.listeners = new Map();
    this.held = new Map();
  }

  invoke(command, args) {
    this.calls.push({ command, args });
    if (this.held.has(command)) {
      return new Promise((resolve, reject) => this.held.get(command).push({ resolve, reject, args }));
    }
    const rule = this.rules[command];
    try {
      const value = typeof rule === "function" ? rule(args) : rule;
      if (value !== null && typeof value === "object" && "reject" in value) {
        return Promise.reject(value.reject);
      }
      return Promise.resolve(value === undefined ? null : value);
    } catch (error) {
      return Promise.reject(error);
    }
  }

  listen(event, handler) {
    if (this.rules[`listen:${event}`] === "fail") {
      return Promise.reject("Command plugin:event|listen not allowed by ACL");
    }
    const list = this.listeners.get(event) ?? [];
    list.push(handler);
    this.listeners.set(event, list);
    this.calls.push({ command: `listen:${event}` });
    return Promise.resolve(() => {
      this.listeners.set(event, (this.listeners.get(event) ?? []).filter((h) => h !== handler));
    });
  }

  emit(event, payload) {
    for (const handler of this.listeners.get(event) ?? []) {
      handler(payload);
    }
  }

  // Calls of `command` wait until released one by one with `release`.
  hold(command) {
    this.held.set(command, []);
  }

  pending(command) {
    return this.held.get(command) ?? [];
  }

  release(command, value = null) {
    const call = this.held.get(command).shift();
    call.resolve(value);
  }

  releaseWithError(command, error) {
    const call = this.held.get(command).shift();
    call.reject(error);
  }

  commands() {
    return this.calls.map((call) => call.command);
  }

  argsOf(command) {
    return this.calls.filter((call) => call.command === command).map((call) => call.args);
  }
}

// A bridge on which every command fails with the shell's refusal.
export function refusingNative() {
  return new FakeNative(
    new Proxy(
      {},
      {
        get: (_target, command) =>
          typeof command === "string" && command.startsWith("listen:") ? "fail" : { reject: `Command ${String(command)} not found` },
      },
    ),
  );
}

export class FakeStore {
  constructor(entries = {}) {
    this.map = new Map(Object.entries(entries));
    this.failWrites = false;
  }
  get(key) {
    return this.map.has(key) ? this.map.get(key) : null;
  }
  set(key, value) {
    if (this.failWrites) throw new Error("quota exceeded");
    this.map.set(key, String(value));
  }
  remove(key) {
    if (this.failWrites) throw new Error("quota exceeded");
    this.map.delete(key);
  }
}

// A clock that moves only when told; due timers run in time order.
export class FakeTimers {
  constructor(now = Date.UTC(2025, 0, 15, 12, 0, 0)) {
    this.time = now;
    this.timers = new Map();
    this.next = 1;
  }
  now() {
    return this.time;
  }
  setTimeout(callback, ms) {
    const id = this.next++;
    this.timers.set(id, { at: this.time + Math.max(0, ms), callback });
    return id;
  }
  clearTimeout(id) {
    this.timers.delete(id);
  }
  advance(ms) {
    const end = this.time + ms;
    for (;;) {
      let due = null;
      for (const [id, timer] of this.timers) {
        if (timer.at <= end && (due === null || timer.at < due[1].at)) due = [id, timer];
      }
      if (due === null) break;
      this.timers.delete(due[0]);
      this.time = due[1].at;
      due[1].callback();
    }
    this.time = end;
  }
  pendingCount() {
    return this.timers.size;
  }
}

// Lets every queued promise reaction run.
export async function settle(rounds = 5) {
  for (let i = 0; i < rounds; i++) {
    await new Promise((resolve) => setImmediate(resolve));
  }
}

// A small deterministic random source for the hostile-input tables.
export function seededRandom(seed = 12345) {
  let state = seed >>> 0;
  return () => {
    state = (state * 1664525 + 1013904223) >>> 0;
    return state / 2 ** 32;
  };
}
