const BRIDGE_GLOBAL = "__QUELT_NATIVE__";
const SECOND_GLOBAL = "__QUELT__";
function isPlainObject(value) {
  if (typeof value !== "object" || value === null) {
    return false;
  }
  const proto = Object.getPrototypeOf(value);
  return proto === null || proto === Object.prototype;
}
function ownPlainObject(scope, name) {
  if (!Object.prototype.hasOwnProperty.call(scope, name)) {
    return null;
  }
  const value = scope[name];
  return isPlainObject(value) ? value : null;
}
function isInsideShell(scope) {
  return ownPlainObject(scope, BRIDGE_GLOBAL) !== null || ownPlainObject(scope, SECOND_GLOBAL) !== null;
}
function findNativeBridge(scope) {
  const bridge = ownPlainObject(scope, BRIDGE_GLOBAL);
  if (bridge === null || typeof bridge.invoke !== "function") {
    return null;
  }
  const invoke = bridge.invoke;
  return {
    invoke: (command, args) => Promise.resolve().then(() => invoke.call(bridge, command, args))
  };
}
export {
  BRIDGE_GLOBAL,
  SECOND_GLOBAL,
  findNativeBridge,
  isInsideShell
};
