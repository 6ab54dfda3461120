import { de } from "./i18n/de.js";
import { en } from "./i18n/en.js";
import { quietly, readStored, writeStored } from "./ports.js";
const LANGUAGES = [
  { code: "en", name: "English" },
  { code: "de", name: "Deutsch" }
];
const CATALOGUES = { en, de };
const LANGUAGE_KEY = "quelt.language";
function isLanguage(value) {
  return LANGUAGES.some((language) => language.code === value);
}
function chooseLanguage(store, systemLanguages) {
  const stored = readStored(store, LANGUAGE_KEY);
  if (isLanguage(stored)) {
    return stored;
  }
  for (const tag of systemLanguages) {
    const primary = tag.toLowerCase().split("-")[0];
    if (isLanguage(primary)) {
      return primary;
    }
  }
  return "en";
}
function storeLanguage(store, language) {
  writeStored(store, LANGUAGE_KEY, language);
}
function fill(text, vars = {}) {
  return text.replace(
    /\{\{(\w+)\}\}/g,
    (whole, name) => Object.prototype.hasOwnProperty.call(vars, name) ? String(vars[name]) : whole
  );
}
function translator(language) {
  const catalogue = CATALOGUES[language];
  return (key, vars) => fill(catalogue[key] ?? en[key], vars);
}
function unreadText(language, count) {
  let form = count === 1 ? "one" : "other";
  try {
    form = new Intl.PluralRules(language).select(count) === "one" ? "one" : "other";
  } catch {
  }
  return translator(language)(form === "one" ? "unread.one" : "unread.other", { count });
}
function trayTooltip(language, count) {
  return count > 0 ? `Quelt Mail - ${unreadText(language, count)}` : "Quelt Mail";
}
function trayLabels(language) {
  const t = translator(language);
  return {
    show: t("tray.show"),
    quit: t("tray.quit"),
    troubleshooting: t("tray.troubleshooting"),
    compat_on: t("tray.compatOn"),
    compat_off: t("tray.compatOff"),
    display_reset: t("tray.displayReset")
  };
}
function sendTrayLabels(native, language) {
  return quietly(native, "set_tray_labels", { labels: trayLabels(language) });
}
export {
  LANGUAGES,
  chooseLanguage,
  fill,
  isLanguage,
  sendTrayLabels,
  storeLanguage,
  translator,
  trayLabels,
  trayTooltip,
  unreadText
};
