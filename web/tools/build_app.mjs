// Builds the application's own files into the site folder: the two classic scripts of the
// entry page (theme bootstrap, loader fallback) and the main module with its style sheet.

import path from "node:path";

export async function buildApp(esbuild, here, out) {
  const src = path.join(here, "src");
  const common = {
    bundle: true,
    target: "es2020",
    minify: true,
    legalComments: "none",
    logLevel: "warning",
    // The service's web-application host; a test build points it elsewhere.
    define: { __QUELT_SERVICE_HOST__: JSON.stringify(process.env.QUELT_WEB_SERVICE_HOST ?? "mail.quelt.invalid") },
  };
  await esbuild.build({
    ...common,
    entryPoints: {
      theme_bootstrap: path.join(src, "boot", "theme_bootstrap.ts"),
      loader_fallback: path.join(src, "boot", "loader_fallback.ts"),
    },
    outdir: out,
    format: "iife",
  });
  await esbuild.build({
    ...common,
    entryPoints: { app: path.join(src, "ui", "main.tsx") },
    outdir: path.join(out, "assets"),
    format: "esm",
    jsx: "automatic",
    jsxImportSource: "preact",
  });
}
