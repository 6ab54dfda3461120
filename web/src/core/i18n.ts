// Interface languages: choosing one, filling texts, and the texts the shell shows for us
// (tray menu labels, the tray tooltip).

import { de } from "./i18n/de.js";
import { en, type MessageKey } from "./i18n/en.js";
import { quietly, readStored, writeStored, type KeyValueStore, type Native } from "./ports.js";

export type { MessageKey };

export const LANGUAGES = [
  { code: "en", name: "English" },
  { code: "de", name: "Deutsch" },
] as const;

export type Language = (typeof LANGUAGES)[number]["code"];

const CATALOGUES: Record<Language, Record<MessageKey, string>> = { en, de };
const LANGUAGE_KEY = "quelt.language";

export function isLanguage(value: unknown): value is Language {
  return LANGUAGES.some((language) => language.code === value);
}

// The stored choice, else the first supported system language (by its primary subtag), else English.
export function chooseLanguage(store: KeyValueStore, systemLanguages: readonly string[]): Language {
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

export function storeLanguage(store: KeyValueStore, language: Language): void {
  writeStored(store, LANGUAGE_KEY, language);
}

export type Vars = Record<string, string | number>;
export type Translate = (key: MessageKey, vars?: Vars) => string;

// Replaces each "{{name}}" with its value; unknown names stay as written.
export function fill(text: string, vars: Vars = {}): string {
  return text.replace(/\{\{(\w+)\}\}/g, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(vars, name) ? String(vars[name]) : whole,
  );
}

export function translator(language: Language): Translate {
  const catalogue = CATALOGUES[language];
  return (key, vars) => fill(catalogue[key] ?? en[key], vars);
}

// "{{count}} unread" in the language's singular or plural form.
export function unreadText(language: Language, count: number): string {
  let form: "one" | "other" = count === 1 ? "one" : "other";
  try {
    form = new Intl.PluralRules(language).select(count) === "one" ? "one" : "other";
  } catch {
    // Without plural rules the English rule above stands in.
  }
  return translator(language)(form === "one" ? "unread.one" : "unread.other", { count });
}

// The tray tooltip for an unread count.
export function trayTooltip(language: Language, count: number): string {
  return count > 0 ? `Quelt Mail - ${unreadText(language, count)}` : "Quelt Mail";
}

export interface TrayLabels {
  show: string;
  quit: string;
  troubleshooting: string;
  compat_on: string;
  compat_off: string;
  display_reset: string;
}

export function trayLabels(language: Language): TrayLabels {
  const t = translator(language);
  return {
    show: t("tray.show"),
    quit: t("tray.quit"),
    troubleshooting: t("tray.troubleshooting"),
    compat_on: t("tray.compatOn"),
    compat_off: t("tray.compatOff"),
    display_reset: t("tray.displayReset"),
  };
}

// Sent whenever the interface language is loaded or changed; a failure changes nothing.
export function sendTrayLabels(native: Native | null, language: Language): Promise<void> {
  return quietly(native, "set_tray_labels", { labels: trayLabels(language) });
}
