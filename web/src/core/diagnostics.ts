// The "Save diagnostics" file: versions, the desktop settings as the program reports them, and
// the recent failures of native calls. Nothing in it comes from mail or keys.

import { failureText } from "./failures.js";
import type { Native, Timers } from "./ports.js";

export interface NativeFailure {
  at: number;
  command: string;
  text: string;
}

const FAILURES_KEPT = 50;
const TEXT_LIMIT = 300;

// Wraps the bridge so every failed call is remembered (command name and error text only; the
// arguments may carry the user's data and are never kept).
export class RecordingNative implements Native {
  private readonly failures: NativeFailure[] = [];

  constructor(
    private readonly inner: Native,
    private readonly timers: Timers,
  ) {}

  async invoke(command: string, args?: Record<string, unknown>): Promise<unknown> {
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

  listen(event: string, handler: (payload: unknown) => void): Promise<() => void> {
    return this.inner.listen(event, handler);
  }

  recentFailures(): NativeFailure[] {
    return [...this.failures];
  }
}

export interface DiagnosticsInput {
  generatedAt: number;
  reportId: string;
  version: string;
  buildId: string;
  userAgent: string;
  insideShell: boolean;
  language: string;
  settings: Record<string, string | number | boolean | null>;
  failures: NativeFailure[];
}

// A short random identifier that tells two saved reports apart.
export function reportId(random: () => number): string {
  let id = "";
  for (let i = 0; i < 8; i++) {
    id += Math.floor(random() * 16).toString(16);
  }
  return id;
}

function oneLine(text: string): string {
  return text.replace(/[\u0000-\u001f\u007f-\u009f]+/g, " ");
}

export function diagnosticsFileName(at: number, id: string): string {
  const stamp = new Date(at).toISOString().replace(/[-:]/g, "").replace(/\..*$/, "").replace("T", "-");
  return `quelt-mail-diagnostics-${stamp}-${id}.txt`;
}

export function diagnosticsText(input: DiagnosticsInput): string {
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
      (failure) => `  ${new Date(failure.at).toISOString()} ${oneLine(failure.command)}: ${oneLine(failure.text)}`,
    ),
    "",
  ];
  return lines.join("\n");
}
