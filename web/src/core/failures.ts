// Turning the shell's error values into texts the page can show and reason about.

// The shell rejects with the error text (a JSON string); anything else is rendered readably.
export function failureText(error: unknown): string {
  if (typeof error === "string") {
    return error;
  }
  if (error instanceof Error) {
    return error.message;
  }
  try {
    const text = JSON.stringify(error);
    return text === undefined ? String(error) : text;
  } catch {
    return String(error);
  }
}

const NOT_AVAILABLE = / is not available in this build$/;

// True when the command exists but its body is not part of this build.
export function isNotAvailable(error: unknown): boolean {
  return NOT_AVAILABLE.test(failureText(error));
}

// True when the shell itself refused the call: an unknown command or group, or one the
// access check does not grant.
export function isRefusedByShell(error: unknown): boolean {
  const text = failureText(error);
  return (
    /^Command .+ not (found|allowed by ACL)$/.test(text) || /^plugin .+ not found$/.test(text)
  );
}

// A feature the build does not provide, by either route.
export function isMissingFeature(error: unknown): boolean {
  return isNotAvailable(error) || isRefusedByShell(error);
}

// A reference code for support: "<area>:<token>", the token taken from the failure text's first
// part (before ":"), at most 40 characters of a-z, 0-9 and "_"; "unknown" when nothing is left.
// Screens show it after a sentence of their own, never in place of one.
export function referenceCode(area: string, failure: unknown): string {
  const head = failureText(failure).split(":")[0].toLowerCase();
  const token = head.replace(/[^a-z0-9_]+/g, "_").replace(/^_+|_+$/g, "").slice(0, 40).replace(/_+$/, "");
  return `${area}:${token === "" ? "unknown" : token}`;
}
