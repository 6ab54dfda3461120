function readStored(store, key) {
  try {
    return store.get(key);
  } catch {
    return null;
  }
}
function writeStored(store, key, value) {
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
async function quietly(native, command, args) {
  if (native === null) {
    return;
  }
  try {
    await native.invoke(command, args ?? {});
  } catch {
  }
}
export {
  quietly,
  readStored,
  writeStored
};
