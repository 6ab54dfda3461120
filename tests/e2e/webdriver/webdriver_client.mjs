// A small WebDriver client over Node's fetch, for driving quelt-mail-test through
// WebKitWebDriver: start the driver, open a session (the driver starts the program), run
// scripts in the page, take screenshots, end the session. Every call has a time limit.
import { spawn } from "node:child_process";
import { writeFile } from "node:fs/promises";
import { createServer } from "node:net";

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A free loopback port (the listener is closed before the port is used, as usual).
export async function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

export class WebDriver {
  constructor(port, process) {
    this.base = `http://127.0.0.1:${port}`;
    this.process = process;
    this.session = null;
  }

  // Starts WebKitWebDriver on a free port and waits until it answers.
  static async start({ driver = "WebKitWebDriver", timeoutMs = 60000 } = {}) {
    const port = await freePort();
    const child = spawn(driver, [`--port=${port}`, "--host=127.0.0.1"], { stdio: ["ignore", "inherit", "inherit"] });
    const webdriver = new WebDriver(port, child);
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      try {
        const status = await webdriver.call("GET", "/status", undefined, 2000);
        if (status.ready !== false) return webdriver;
      } catch (error) {
        if (child.exitCode !== null) throw new Error(`the driver ended with ${child.exitCode}`);
        if (Date.now() > deadline) throw new Error(`the driver did not answer: ${error.message}`);
      }
      await sleep(100);
    }
  }

  async call(method, path, body, timeoutMs = 60000) {
    const response = await fetch(this.base + path, {
      method,
      headers: body === undefined ? {} : { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(timeoutMs),
    });
    const text = await response.text();
    let parsed;
    try {
      parsed = JSON.parse(text);
    } catch {
      throw new Error(`${method} ${path}: HTTP ${response.status}: ${text.slice(0, 200)}`);
    }
    // WebDriver errors come with an error status; a script's own value may hold anything.
    if (!response.ok) {
      const value = parsed.value ?? {};
      throw new Error(`${method} ${path}: ${value.error ?? response.status}: ${value.message ?? text.slice(0, 200)}`);
    }
    return parsed.value;
  }

  sessionPath(path) {
    if (!this.session) throw new Error("no session");
    return `/session/${this.session}${path}`;
  }

  // Starts the program: `binary` with `args` (the driver adds nothing of its own). The bound is
  // on a hang: a start takes seconds on an idle machine, but over 90 s was seen on a loaded one.
  async newSession(binary, args, timeoutMs = 180000) {
    const value = await this.call("POST", "/session", {
      capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary, args } } },
    }, timeoutMs);
    this.session = value.sessionId;
    return value;
  }

  // Runs `script` (a function body; `arguments` holds `args`) in the page; its return value.
  execute(script, args = [], timeoutMs = 60000) {
    return this.call("POST", this.sessionPath("/execute/sync"), { script, args }, timeoutMs);
  }

  // Like execute, but the script calls arguments[arguments.length - 1] with its result.
  async executeAsync(script, args = [], scriptTimeoutMs = 60000) {
    await this.call("POST", this.sessionPath("/timeouts"), { script: scriptTimeoutMs });
    return this.call("POST", this.sessionPath("/execute/async"), { script, args }, scriptTimeoutMs + 10000);
  }

  url() {
    return this.call("GET", this.sessionPath("/url"));
  }

  // The element that `css` selects (the first), as WebDriver's reference to it.
  async element(css) {
    const value = await this.call("POST", this.sessionPath("/element"), { using: "css selector", value: css });
    return Object.values(value)[0];
  }

  // A click as the user makes it: WebDriver scrolls the element into view and clicks its centre.
  async click(css) {
    const id = await this.element(css);
    await this.call("POST", this.sessionPath(`/element/${id}/click`), {});
  }

  // Typing into a field as the user does, after clearing what it held.
  async type(css, text) {
    const id = await this.element(css);
    await this.call("POST", this.sessionPath(`/element/${id}/clear`), {});
    await this.call("POST", this.sessionPath(`/element/${id}/value`), { text });
  }

  async screenshot(file) {
    const base64 = await this.call("GET", this.sessionPath("/screenshot"));
    await writeFile(file, Buffer.from(base64, "base64"));
  }

  // Polls `script` until it returns a truthy value; that value.
  async waitFor(script, what, timeoutMs = 60000) {
    const deadline = Date.now() + timeoutMs;
    let last = null;
    while (Date.now() < deadline) {
      try {
        const value = await this.execute(script);
        if (value) return value;
      } catch (error) {
        last = error;
      }
      await sleep(200);
    }
    throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ""}`);
  }

  async deleteSession() {
    if (!this.session) return;
    try {
      await this.call("DELETE", this.sessionPath(""), undefined, 20000);
    } finally {
      this.session = null;
    }
  }

  async stop() {
    try {
      await this.deleteSession();
    } catch {
      // The program may already be gone; the driver is stopped either way.
    }
    if (this.process.exitCode === null) {
      this.process.kill("SIGTERM");
      await Promise.race([new Promise((resolve) => this.process.once("exit", resolve)), sleep(5000)]);
    }
  }
}
