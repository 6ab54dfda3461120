// Base64 in the two forms the native side speaks: standard with padding (HTTPS bridge bodies)
// and URL-safe without padding (device commands, sealed secrets).

const STANDARD = /^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/;
export const URL_SAFE = /^[A-Za-z0-9_-]*$/;

export function bytesToBase64(bytes: Uint8Array): string {
  let binary = "";
  for (let at = 0; at < bytes.length; at += 0x8000) {
    binary += String.fromCharCode(...bytes.subarray(at, at + 0x8000));
  }
  return btoa(binary);
}

// Strict: null for anything that is not canonical standard base64.
export function base64ToBytes(text: string): Uint8Array | null {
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

export function standardToUrlSafe(text: string): string {
  return text.replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

export function urlSafeToStandard(text: string): string {
  const plain = text.replace(/-/g, "+").replace(/_/g, "/");
  return plain + "=".repeat((4 - (plain.length % 4)) % 4);
}

export function bytesToUrlSafe(bytes: Uint8Array): string {
  return standardToUrlSafe(bytesToBase64(bytes));
}

export function urlSafeToBytes(text: string): Uint8Array | null {
  return URL_SAFE.test(text) && text.length % 4 !== 1 ? base64ToBytes(urlSafeToStandard(text)) : null;
}

export function utf8(text: string): Uint8Array {
  return new TextEncoder().encode(text);
}

export function fromUtf8(bytes: Uint8Array): string {
  return new TextDecoder().decode(bytes);
}
