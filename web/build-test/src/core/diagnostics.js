import { failureText } from "./failures.js";
const FAILURES_KEPT = 50;
const TEXT_LIMIT = 300;
class RecordingNative {
  constructor(inner, timers) {
    this.inner = inner;
    this.timers = timers;
    this.failures = [];
  }
  async invoke(command, args) {
    try {
      return await this.inner.invoke(command, args);
    } catch (error) {
      this.failures.push({ at: this.timers.now(), command, text: failureText(error).slice(0, TEXT_LIMIT) });
      if (this.failures.length > FAILURES_KEPT) {
        this.failures.shift();
      }
      throw error;
    }
  }
  listen(event, handler) {
    return this.inner.listen(event, handler);
  }
  recentFailures() {
    return [...this.failures];
  }
}
function reportId(random) {
  let id = "";
  for (let i = 0; i < 8; i++) {
    id += Math.floor(random() * 16).toString(16);
  }
  return id;
}
function oneLine(text) {
  return text.replace(/[\u0000-\u001f\u007f-\u009f]+/g, " ");
}
function diagnosticsFileName(at, id) {
  const stamp = new Date(at).toISOString().replace(/[-:]/g, "").replace(/\..*$/, "").replace("T", "-");
  return `quelt-mail-diagnostics-${stamp}-${id}.txt`;
}
function diagnosticsText(input) {
  const lines = [
    "Quelt Mail diagnostics",
    `report: ${input.reportId}`,
    `generated: ${new Date(input.generatedAt).toISOString()}`,
    `version: ${oneLine(input.version)}`,
    `build: ${oneLine(input.buildId)}`,
    `inside desktop shell: ${input.insideShell ? "yes" : "no"}`,
    `language: ${oneLine(input.language)}`,
    `user agent: ${oneLine(input.userAgent)}`,
    "",
    "settings:",
    ...Object.entries(input.settings).map(([name, value]) => `  ${oneLine(name)}: ${oneLine(String(value))}`),
    "",
    `recent native failures (${input.failures.length}):`,
    ...input.failures.map(
      (failure) => `  ${new Date(failure.at).toISOString()} ${oneLine(failure.command)}: ${oneLine(failure.text)}`
    ),
    ""
  ];
  return lines.join("\n");
}
export {
  RecordingNative,
  diagnosticsFileName,
  diagnosticsText,
  reportId
};
