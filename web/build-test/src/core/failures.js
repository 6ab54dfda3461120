function failureText(error) {
  if (typeof error === "string") {
    return error;
  }
  if (error instanceof Error) {
    return error.message;
  }
  try {
    const text = JSON.stringify(error);
    return text === void 0 ? String(error) : text;
  } catch {
    return String(error);
  }
}
const NOT_AVAILABLE = / is not available in this build$/;
function isNotAvailable(error) {
  return NOT_AVAILABLE.test(failureText(error));
}
function isRefusedByShell(error) {
  const text = failureText(error);
  return /^Command .+ not (found|allowed by ACL)$/.test(text) || /^plugin .+ not found$/.test(text);
}
function isMissingFeature(error) {
  return isNotAvailable(error) || isRefusedByShell(error);
}
export {
  failureText,
  isMissingFeature,
  isNotAvailable,
  isRefusedByShell
};
