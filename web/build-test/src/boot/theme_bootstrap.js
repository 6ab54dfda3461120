(function() {
  let theme = "system";
  try {
    const stored = window.localStorage.getItem("quelt.theme");
    if (stored === "light" || stored === "dark") {
      theme = stored;
    }
  } catch {
  }
  document.documentElement.dataset.theme = theme;
})();
