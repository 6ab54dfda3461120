// Builds the web application for the desktop shell.
//
//   node build.mjs [out]        type-checks, then writes the site to out (default dist-native/)
//   node build.mjs --tests out  compiles the modules and copies the unit tests into out/ so that
//                               `node --test` can run them
//   node build.mjs --page-bridge file
//                               writes the bridge script the shell embeds (not part of the site)
//
// The output folder is emptied first, so files that left the sources leave the build too.

import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import * as esbuild from "esbuild";
import { buildApp } from "./tools/build_app.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const pkg = JSON.parse(fs.readFileSync(path.join(here, "package.json"), "utf8"));

function listFiles(dir) {
  if (!fs.existsSync(dir)) {
    return [];
  }
  return fs
    .readdirSync(dir, { withFileTypes: true, recursive: true })
    .filter((entry) => entry.isFile())
    .map((entry) => path.join(entry.parentPath ?? entry.path, entry.name))
    .sort();
}

function emptyFolder(dir) {
  fs.rmSync(dir, { recursive: true, force: true });
  fs.mkdirSync(dir, { recursive: true });
}

function typeCheck() {
  const tsc = path.join(here, "node_modules", ".bin", "tsc");
  if (!fs.existsSync(tsc)) {
    throw new Error("web/node_modules is missing: run scripts/bootstrap (npm ci) first");
  }
  execFileSync(tsc, ["--noEmit", "-p", path.join(here, "tsconfig.json")], { stdio: "inherit" });
}

async function buildSite(out) {
  typeCheck();
  emptyFolder(out);
  const publicDir = path.join(here, "public");
  for (const file of listFiles(publicDir)) {
    const target = path.join(out, path.relative(publicDir, file));
    fs.mkdirSync(path.dirname(target), { recursive: true });
    fs.copyFileSync(file, target);
  }
  await esbuild.build({
    entryPoints: [path.join(here, "src", "desktop_ready.ts")],
    outfile: path.join(out, "desktop_ready.js"),
    bundle: true,
    format: "iife",
    target: "es2020",
    minify: true,
    legalComments: "none",
    logLevel: "warning",
  });
  await buildApp(esbuild, here, out);

  // The build identifier names the content, so the page can tell two builds apart.
  const digest = createHash("sha256");
  for (const file of listFiles(out)) {
    digest.update(path.relative(out, file)).update("\0").update(fs.readFileSync(file)).update("\0");
  }
  const version = {
    version: pkg.version,
    build_id: digest.digest("hex").slice(0, 16),
    build_time: Date.now(),
  };
  fs.writeFileSync(path.join(out, "version.json"), JSON.stringify(version) + "\n");
}

// The bridge script: one classic script whose completion value is its install function, which
// the shell's web-process extension calls in its own pages before any page script runs.
async function buildPageBridge(outfile) {
  const result = await esbuild.build({
    entryPoints: [path.join(here, "src", "bridge", "user_script.ts")],
    bundle: true,
    format: "iife",
    globalName: "bridge",
    banner: { js: "(function () {" },
    footer: { js: "return bridge.install; })()" },
    target: "es2020",
    minify: true,
    legalComments: "none",
    write: false,
    logLevel: "warning",
  });
  fs.mkdirSync(path.dirname(outfile), { recursive: true });
  fs.writeFileSync(outfile, result.outputFiles[0].text);
}

async function buildTests(out) {
  emptyFolder(out);
  await esbuild.build({
    entryPoints: listFiles(path.join(here, "src")).filter((file) => file.endsWith(".ts")),
    outdir: path.join(out, "src"),
    outbase: path.join(here, "src"),
    bundle: false,
    format: "esm",
    platform: "neutral",
    target: "es2020",
    logLevel: "warning",
  });
  const testDir = path.join(here, "test");
  for (const file of listFiles(testDir)) {
    const target = path.join(out, "test", path.relative(testDir, file));
    fs.mkdirSync(path.dirname(target), { recursive: true });
    fs.copyFileSync(file, target);
  }
  await buildPageBridge(path.join(out, "page_bridge.js"));
  // The compiled modules are ES modules whatever the folder they land in.
  fs.writeFileSync(path.join(out, "package.json"), JSON.stringify({ type: "module" }) + "\n");
}

const args = process.argv.slice(2);
try {
  if (args[0] === "--tests") {
    if (!args[1]) {
      throw new Error("usage: node build.mjs --tests <out>");
    }
    await buildTests(path.resolve(args[1]));
  } else if (args[0] === "--page-bridge") {
    if (!args[1]) {
      throw new Error("usage: node build.mjs --page-bridge <file>");
    }
    await buildPageBridge(path.resolve(args[1]));
  } else {
    await buildSite(path.resolve(args[0] ?? path.join(here, "dist-native")));
  }
} catch (error) {
  console.error(`web build failed: ${error.message}`);
  process.exit(1);
}
