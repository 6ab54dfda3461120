// First script of the entry page (classic, in its head): applies the stored theme before
// anything paints, so the window never flashes the wrong colours.
(function () {
  let theme = "system";
  try {
    const stored = window.localStorage.getItem("quelt.theme");
    if (stored === "light" || stored === "dark") {
      theme = stored;
    }
  } catch {
    // Storage may be unavailable; the system's colours apply.
  }
  document.documentElement.dataset.theme = theme;
})();
