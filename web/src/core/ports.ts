// What the page's logic needs from its surroundings. Every feature module takes these as
// arguments, so `node --test` can drive it with a scripted bridge, a map for storage and a
// hand-turned clock.

// The desktop shell's command channel and event subscription. Absent (null) outside the shell.
export interface Native {
  // Sends one command; settles with its reply or rejects with the shell's error value.
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  // Subscribes to a named event; resolves with a function that ends the subscription.
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
}

// The page's own small key-value storage (texts only). Writes may throw (quota, private mode);
// callers treat a failed write like a missing value.
export interface KeyValueStore {
  get(key: string): string | null;
  set(key: string, value: string): void;
  remove(key: string): void;
}

export type TimerId = unknown;

export interface Timers {
  // Milliseconds since 1970, as Date.now().
  now(): number;
  setTimeout(callback: () => void, ms: number): TimerId;
  clearTimeout(id: TimerId): void;
}

// A uniformly distributed number in [0, 1), as Math.random().
export type RandomSource = () => number;

export type Logger = (message: string, detail?: unknown) => void;

// Everything a feature may need, bundled so wiring code stays short.
export interface Env {
  native: Native | null;
  store: KeyValueStore;
  timers: Timers;
  random: RandomSource;
  log: Logger;
}

// Reads a stored value, treating a throwing store like an empty one.
export function readStored(store: KeyValueStore, key: string): string | null {
  try {
    return store.get(key);
  } catch {
    return null;
  }
}

// Writes a value; false when the store refused it.
export function writeStored(store: KeyValueStore, key: string, value: string | null): boolean {
  try {
    if (value === null) {
      store.remove(key);
    } else {
      store.set(key, value);
    }
    return true;
  } catch {
    return false;
  }
}

// Runs a native call whose failure does not matter; never rejects.
export async function quietly(native: Native | null, command: string, args?: Record<string, unknown>): Promise<void> {
  if (native === null) {
    return;
  }
  try {
    await native.invoke(command, args ?? {});
  } catch {
    // Deliberately ignored: this call's failure changes nothing the user can act on.
  }
}
