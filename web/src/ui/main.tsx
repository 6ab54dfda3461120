// The main module of the entry page: builds the application over the real page, shows it in
// place of the loader and runs the start-up sequence.
import { render } from "preact";

import { QueltApp } from "../core/app.js";
import { AppView } from "./app_view.js";
import { domSetup } from "./dom_env.js";
import "./styles.css";

const { env, hooks, insideShell } = domSetup();
const app = new QueltApp(env, hooks, insideShell);

window.addEventListener("keydown", (event) => {
  if (app.handleKey(event)) {
    event.preventDefault();
    event.stopPropagation();
  }
});
window.addEventListener("focus", () => app.windowFocused());
window.addEventListener("online", () => app.networkBack());

const root = document.getElementById("app");
if (root !== null) {
  render(<AppView app={app} />, root);
  document.getElementById("loader")?.remove();
  // Marks for measuring start-up: the application is in the page, then on screen.
  performance.mark("quelt-app-rendered");
  requestAnimationFrame(() => requestAnimationFrame(() => performance.mark("quelt-app-painted")));
}

void app.start();
