const STANDARD = /^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/;
const URL_SAFE = /^[A-Za-z0-9_-]*$/;
function bytesToBase64(bytes) {
  let binary = "";
  for (let at = 0; at < bytes.length; at += 32768) {
    binary += String.fromCharCode(...bytes.subarray(at, at + 32768));
  }
  return btoa(binary);
}
function base64ToBytes(text) {
  if (!STANDARD.test(text)) {
    return null;
  }
  try {
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) {
      bytes[i] = binary.charCodeAt(i);
    }
    return bytes;
  } catch {
    return null;
  }
}
function standardToUrlSafe(text) {
  return text.replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}
function urlSafeToStandard(text) {
  const plain = text.replace(/-/g, "+").replace(/_/g, "/");
  return plain + "=".repeat((4 - plain.length % 4) % 4);
}
function bytesToUrlSafe(bytes) {
  return standardToUrlSafe(bytesToBase64(bytes));
}
function urlSafeToBytes(text) {
  return URL_SAFE.test(text) && text.length % 4 !== 1 ? base64ToBytes(urlSafeToStandard(text)) : null;
}
function utf8(text) {
  return new TextEncoder().encode(text);
}
function fromUtf8(bytes) {
  return new TextDecoder().decode(bytes);
}
export {
  URL_SAFE,
  base64ToBytes,
  bytesToBase64,
  bytesToUrlSafe,
  fromUtf8,
  standardToUrlSafe,
  urlSafeToBytes,
  urlSafeToStandard,
  utf8
};
