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
