// Finding the desktop shell's command bridge. DOM-free: works on any global-like object.

// The bridge the shell installs: `invoke` sends one command and settles with its reply.
export interface NativeBridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
}

export const BRIDGE_GLOBAL = "__QUELT_NATIVE__";
export const SECOND_GLOBAL = "__QUELT__";

// An object whose prototype is the basic object prototype or none (not a class instance, not a
// DOM element the page happens to expose under that name).
function isPlainObject(value: unknown): value is Record<string, unknown> {
  if (typeof value !== "object" || value === null) {
    return false;
  }
  const proto = Object.getPrototypeOf(value);
  return proto === null || proto === Object.prototype;
}

function ownPlainObject(scope: object, name: string): Record<string, unknown> | null {
  if (!Object.prototype.hasOwnProperty.call(scope, name)) {
    return null;
  }
  const value: unknown = (scope as Record<string, unknown>)[name];
  return isPlainObject(value) ? value : null;
}

// True when the page runs inside the desktop shell.
export function isInsideShell(scope: object): boolean {
  return ownPlainObject(scope, BRIDGE_GLOBAL) !== null || ownPlainObject(scope, SECOND_GLOBAL) !== null;
}

// The bridge global when it is a plain object that carries an invoke function, otherwise null.
export function findNativeBridge(scope: object): NativeBridge | null {
  const bridge = ownPlainObject(scope, BRIDGE_GLOBAL);
  if (bridge === null || typeof bridge.invoke !== "function") {
    return null;
  }
  const invoke = bridge.invoke as (command: string, args?: Record<string, unknown>) => unknown;
  return {
    invoke: (command, args) => Promise.resolve().then(() => invoke.call(bridge, command, args)),
  };
}
