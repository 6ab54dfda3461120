// Starts quelt-test-service and talks to its control side.
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";

export class TestService {
  // Starts the service on free ports and reads its first lines (port, anchor, control port).
  static async start(binary, extraArgs = []) {
    const child = spawn(binary, ["--port", "0", "--control-port", "0", ...extraArgs], {
      stdio: ["ignore", "pipe", "inherit"],
    });
    const lines = createInterface({ input: child.stdout });
    const found = {};
    await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error("the test service did not start")), 20000);
      child.once("exit", (code) => reject(new Error(`the test service ended with ${code}`)));
      lines.on("line", (line) => {
        let match;
        if ((match = /^listening on 127\.0\.0\.1:(\d+)$/.exec(line))) found.port = Number(match[1]);
        else if ((match = /^anchor (.+)$/.exec(line))) found.anchor = match[1];
        else if ((match = /^control on 127\.0\.0\.1:(\d+)$/.exec(line))) found.control = Number(match[1]);
        if (found.port && found.anchor && found.control) {
          clearTimeout(timer);
          resolve();
        }
      });
    });
    return new TestService(child, found);
  }

  constructor(child, { port, anchor, control }) {
    this.child = child;
    this.port = port;
    this.anchor = anchor;
    this.controlBase = `http://127.0.0.1:${control}`;
  }

  // The test build's arguments that point it here.
  programArgs() {
    return ["--test-service", `127.0.0.1:${this.port}`, "--test-anchor", this.anchor];
  }

  async control(method, path, body) {
    const response = await fetch(this.controlBase + path, {
      method,
      body,
      signal: AbortSignal.timeout(10000),
    });
    const value = await response.json();
    if (!response.ok) throw new Error(`control ${path}: ${response.status} ${JSON.stringify(value)}`);
    return value;
  }

  received() {
    return this.control("GET", "/received");
  }

  async stop() {
    if (this.child.exitCode !== null) return;
    try {
      await this.control("POST", "/quit");
    } catch {
      this.child.kill("SIGTERM");
    }
    await Promise.race([
      new Promise((resolve) => this.child.once("exit", resolve)),
      new Promise((resolve) => setTimeout(resolve, 5000)),
    ]);
    if (this.child.exitCode === null) this.child.kill("SIGKILL");
  }
}
